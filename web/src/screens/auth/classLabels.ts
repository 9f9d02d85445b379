// Labels of the class drop-down. Classes that share a name are told apart by department or track.
import type { ClassEntry } from './schools';

const NO_DEPARTMENT = '학과 미지정';
const NO_TRACK = '계열 미지정';

export interface ClassOption {
  label: string;
  entry: ClassEntry;
}

const clean = (value: string | null | undefined) => {
  const trimmed = (value ?? '').trim();
  return trimmed === 'null' ? '' : trimmed;
};

type Field = 'DDDEP_NM' | 'ORD_SC_NM';
const EMPTY_TEXT: Record<Field, string> = { DDDEP_NM: NO_DEPARTMENT, ORD_SC_NM: NO_TRACK };

export function classOptions(entries: ClassEntry[]): ClassOption[] {
  const seen = new Set<string>();
  const unique: ClassEntry[] = [];
  for (const raw of entries) {
    const entry = { ORD_SC_NM: clean(raw.ORD_SC_NM), DDDEP_NM: clean(raw.DDDEP_NM), CLASS_NM: clean(raw.CLASS_NM) };
    const key = JSON.stringify([entry.ORD_SC_NM, entry.DDDEP_NM, entry.CLASS_NM]);
    if (!entry.CLASS_NM || seen.has(key)) continue;
    seen.add(key);
    unique.push(entry);
  }
  return unique.map((entry) => {
    const namesakes = unique.filter((other) => other.CLASS_NM === entry.CLASS_NM);
    if (namesakes.length === 1) return { label: entry.CLASS_NM, entry };
    const distinct = (field: Field) => new Set(namesakes.map((other) => other[field])).size;
    const fields: Field[] = (['DDDEP_NM', 'ORD_SC_NM'] as const).filter(
      (field) => distinct(field) === namesakes.length,
    );
    const shown =
      fields.length > 0 ? [fields[0]] : (['DDDEP_NM', 'ORD_SC_NM'] as const).filter((field) => distinct(field) > 1);
    const prefix = shown.map((field) => entry[field] || EMPTY_TEXT[field]).join(' · ');
    return { label: prefix ? `${prefix} ${entry.CLASS_NM}` : entry.CLASS_NM, entry };
  });
}
