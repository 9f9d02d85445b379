// What the school-data dialogs ask of the service: the roster, the placement restrictions, the notes and the
// school's figures. Kept apart so the page wiring and the dialogs share one contract without importing each other.
import type { ProtectionDeps, Restriction, RosterStudent, Severity } from './schoolData';

export interface SchoolStatsRow {
  school_name?: string;
  last_activity_at?: string | null;
  total_students?: number;
  total_conflicts?: number;
  total_groups?: number;
}

export interface SchoolDataDeps {
  protection: ProtectionDeps;
  students(query: { q?: string; grade?: string; class?: string; limit?: number }): Promise<RosterStudent[]>;
  restrictions(): Promise<Restriction[]>;
  addRestriction(body: { student_a_id: number; student_b_id: number; severity: Severity }): Promise<unknown>;
  setSeverity(id: number, severity: Severity): Promise<unknown>;
  deleteRestriction(id: number): Promise<unknown>;
  addStudent(body: Record<string, string>): Promise<unknown>;
  editStudent(id: number, body: Record<string, string>): Promise<unknown>;
  /** Resolves with whether the service removed the student. */
  excludeStudent(id: number): Promise<boolean>;
  /** Saves one note; resolves with the saved value. */
  saveNote(id: number, which: 'personal_note' | 'shared_note', text: string): Promise<string>;
  schoolStats(): Promise<SchoolStatsRow[]>;
}
