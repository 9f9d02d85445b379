// The web interface's lint rules, shared: the stand-in has no lint tools of its own.
export { default } from '../../web/eslint.config.js';
