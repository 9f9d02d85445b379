// The services of the web interface, one instance per page.
export * from './bridge';
export { installE2EHooks, registerE2EHooks } from './e2e/e2eHooks';
