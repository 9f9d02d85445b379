// The page's one authentication controller, made on first use; services reach it here, screens through useAuth.
import { AuthController } from './authController';
import { pageAuthDeps } from './authDeps';

let pageController: AuthController | null = null;

export function getAuthController(): AuthController {
  pageController ??= new AuthController(pageAuthDeps());
  return pageController;
}
