// The native auto-login stores (the teacher's and the student's sign-in data in files of the native side, outside
// the page's storage). Every operation settles with a plain result; failures are logged without the payload.
import { invoke } from '../bridge/invoke';
import {
  isValidStudentRecord,
  isValidTeacherRecord,
  teacherRecord,
  type StudentProfile,
  type TeacherAutoLoginRecord,
} from './autoLoginRecords';

const STUDENT_TAG = '[OrvelStudentAutoLoginStore]';
const TEACHER_TAG = '[OrvelTeacherAutoLoginStore]';

async function run(tag: string, what: string, command: string, args?: Record<string, unknown>): Promise<boolean> {
  try {
    await invoke(command, args);
    return true;
  } catch (error) {
    console.warn(`${tag} ${what} failed:`, error);
    return false;
  }
}

async function load(tag: string, command: string): Promise<unknown> {
  let text: unknown;
  try {
    text = await invoke<string | null>(command);
  } catch (error) {
    console.warn(`${tag} load failed:`, error);
    return null;
  }
  if (typeof text !== 'string') return null;
  try {
    return JSON.parse(text);
  } catch {
    console.warn(`${tag} invalid sidecar json`);
    return null;
  }
}

export const studentAutoLoginSidecar = {
  async persist(profile: unknown): Promise<boolean> {
    if (!isValidStudentRecord(profile)) return false;
    return run(STUDENT_TAG, 'persist', 'persist_student_autologin', { payload: JSON.stringify(profile) });
  },
  async load(): Promise<StudentProfile | null> {
    const record = await load(STUDENT_TAG, 'load_student_autologin');
    return isValidStudentRecord(record) ? record : null;
  },
  clear: () => run(STUDENT_TAG, 'clear', 'clear_student_autologin'),
};

export const teacherAutoLoginSidecar = {
  async persist(accessToken: unknown, refreshToken: unknown, teacherEmail?: unknown): Promise<boolean> {
    if (typeof accessToken !== 'string' || typeof refreshToken !== 'string') return false;
    const record = teacherRecord(accessToken, refreshToken, teacherEmail);
    if (!isValidTeacherRecord(record)) return false;
    return run(TEACHER_TAG, 'persist', 'persist_teacher_autologin', { payload: JSON.stringify(record) });
  },
  async load(): Promise<TeacherAutoLoginRecord | null> {
    const record = await load(TEACHER_TAG, 'load_teacher_autologin');
    return isValidTeacherRecord(record) ? record : null;
  },
  clear: () => run(TEACHER_TAG, 'clear', 'clear_teacher_autologin'),
};
