// Interfaces that one area offers and another fills, so that neither imports the other.
export { authTokenSource, registerAuthTokenSource, type AuthTokenSource } from './authTokenSource';
