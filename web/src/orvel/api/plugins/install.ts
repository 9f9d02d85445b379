// Each plugin's global script puts its member on `__ORVEL__`, which the shell's own script made first; without
// that object (a page outside the shell) a plugin script does nothing. A member, once there, stays.

export function installPlugin(member: string, api: object): boolean {
  const host = globalThis as { __ORVEL__?: Record<string, unknown> };
  const orvel = host.__ORVEL__;
  if (!orvel || typeof orvel !== 'object' || member in orvel) return false;
  Object.defineProperty(orvel, member, { value: Object.freeze({ ...api }), enumerable: true });
  return true;
}
