// In-memory stand-ins for the native stores that the storage layer uses: the auto-login stores (teacher and
// student, each excluding the other, with the native side's payload rules) and the secret store. Importing this
// module adds their commands to every FakeOrvel; each fake keeps its own contents.
import { addDefaultCommands, type FakeOrvel } from './fakeOrvel';

export interface FakeNativeStores {
  teacherAutoLogin: string | null;
  studentAutoLogin: string | null;
  secrets: Map<string, string>;
}

const storesByFake = new WeakMap<FakeOrvel, FakeNativeStores>();

export function nativeStoresOf(fake: FakeOrvel): FakeNativeStores {
  let stores = storesByFake.get(fake);
  if (!stores) {
    stores = { teacherAutoLogin: null, studentAutoLogin: null, secrets: new Map() };
    storesByFake.set(fake, stores);
  }
  return stores;
}

const byteLength = (text: string) => new TextEncoder().encode(text).length;
const nonBlank = (value: unknown) => typeof value === 'string' && value.trim() !== '';
const nonEmpty = (value: unknown) => typeof value === 'string' && value !== '';

function parsedPayload(args: Record<string, unknown>, limit: number): Record<string, unknown> {
  const payload = args.payload;
  if (typeof payload !== 'string') throw 'payload must be a JSON text';
  if (byteLength(payload) > limit) throw `payload exceeds ${limit} bytes`;
  const parsed: unknown = JSON.parse(payload);
  if (typeof parsed !== 'object' || parsed === null || Array.isArray(parsed)) throw 'payload must be a JSON object';
  return parsed as Record<string, unknown>;
}

const text = (value: unknown, name: string) => {
  if (typeof value !== 'string') throw `invalid args: ${name} must be a string`;
  return value;
};

addDefaultCommands({
  persist_teacher_autologin: (args, fake) => {
    const record = parsedPayload(args, 32_768);
    if (!nonEmpty(record.accessToken) || !nonEmpty(record.refreshToken)) throw 'teacher payload needs both tokens';
    const stores = nativeStoresOf(fake);
    stores.teacherAutoLogin = args.payload as string;
    stores.studentAutoLogin = null;
  },
  load_teacher_autologin: (_args, fake) => nativeStoresOf(fake).teacherAutoLogin,
  clear_teacher_autologin: (_args, fake) => {
    nativeStoresOf(fake).teacherAutoLogin = null;
  },
  persist_student_autologin: (args, fake) => {
    const record = parsedPayload(args, 262_144);
    if (record.accountKind !== 'special_room' && !nonBlank(record.schoolCode) && !nonBlank(record.SchoolName)) {
      throw 'student payload needs a school';
    }
    const stores = nativeStoresOf(fake);
    stores.studentAutoLogin = args.payload as string;
    stores.teacherAutoLogin = null;
  },
  load_student_autologin: (_args, fake) => nativeStoresOf(fake).studentAutoLogin,
  clear_student_autologin: (_args, fake) => {
    nativeStoresOf(fake).studentAutoLogin = null;
  },
  secret_store_get: (args, fake) => nativeStoresOf(fake).secrets.get(text(args.key, 'key')) ?? null,
  secret_store_set: (args, fake) => {
    nativeStoresOf(fake).secrets.set(text(args.key, 'key'), text(args.value, 'value'));
  },
  secret_store_remove: (args, fake) => {
    nativeStoresOf(fake).secrets.delete(text(args.key, 'key'));
  },
  secret_store_clear: (_args, fake) => {
    nativeStoresOf(fake).secrets.clear();
  },
});
