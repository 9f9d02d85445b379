// The native switches of the service and the native gate. Build flags come in three spellings, read in order; the
// gate asks the shell, through the bridge, whether it carries the native capture and broadcast engine. The browser
// user agent plays no part. Page thread.
import { isOrvel } from '../../services/bridge/platform';
import { invoke } from '../../services/bridge/invoke';

export type BuildFlags = Record<string, string | undefined>;

const PREFIXES = ['PAKR_', 'VORDA_APP_', ''];

function readFlag(flags: BuildFlags, name: string): string | undefined {
  for (const prefix of PREFIXES) {
    const value = flags[`${prefix}${name}`];
    if (value !== undefined) return value;
  }
  return undefined;
}

// Only the exact texts "true" and "false" count; anything else leaves the role's default (on for a teacher).
export function teacherBroadcastSwitch(flags: BuildFlags, isTeacher: boolean): boolean {
  const value = readFlag(flags, 'ORVEL_NATIVE_TEACHER_BROADCAST');
  if (value === 'true') return true;
  if (value === 'false') return false;
  return isTeacher;
}

// "0" or "false" in any case turns a student path off; anything else, or nothing, leaves it on.
export function studentSwitch(
  flags: BuildFlags,
  name: 'ORVEL_NATIVE_STUDENT_THUMBNAIL' | 'ORVEL_NATIVE_STUDENT_REALTIME',
): boolean {
  const value = readFlag(flags, name)?.trim().toLowerCase();
  return value !== '0' && value !== 'false';
}

export interface NativeSwitches {
  gate: boolean;
  teacherBroadcast: boolean;
  studentThumbnail: boolean;
  studentRealtime: boolean;
}

// Every native path also needs the gate.
export function evaluateSwitches(flags: BuildFlags, isTeacher: boolean, gate: boolean): NativeSwitches {
  return {
    gate,
    teacherBroadcast: gate && teacherBroadcastSwitch(flags, isTeacher),
    studentThumbnail: gate && studentSwitch(flags, 'ORVEL_NATIVE_STUDENT_THUMBNAIL'),
    studentRealtime: gate && studentSwitch(flags, 'ORVEL_NATIVE_STUDENT_REALTIME'),
  };
}

// The shell reports its broadcast backend; a shell that cannot answer (or no shell) closes the gate.
export const NATIVE_CAPABILITY_COMMAND = 'screenshare_broadcast_get_backend_info';

export async function readNativeGate(
  shellPresent: () => boolean = isOrvel,
  ask: (command: string) => Promise<unknown> = (command) => invoke(command),
): Promise<boolean> {
  if (!shellPresent()) return false;
  try {
    const info = await ask(NATIVE_CAPABILITY_COMMAND);
    return typeof info === 'object' && info !== null;
  } catch {
    return false;
  }
}
