// The group dialog's work outside React: the school's restrictions read when the dialog opens, the teacher's school
// scope, the class's school, the check of a manual move with its alerts, and the automatic assignment.
import type { AlertButton } from '../../../ui/appAlert';
import { normalisedCall, ROSTER_PATHS } from '../tools/rosterRegistration';
import { autoAssign, type AutoMode, type Placement } from './autoAssign';
import {
  checkMove,
  restrictionMap,
  RESTRICTION_TEXTS,
  shownName,
  type GroupStudent,
  type Severity,
} from './groupRules';
import { createClassSchool, createSchoolScope } from './schoolScope';

export const CONFLICT_PATH = '/conflict';

export interface GroupSettingsDeps {
  get(path: string): Promise<unknown>;
  post(path: string, body: unknown): Promise<unknown>;
  alert(title: string, message: string, buttons?: AlertButton[]): void;
  random(): number;
  log: Pick<Console, 'warn'>;
}

const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

export function createGroupSettings(deps: GroupSettingsDeps) {
  let restrictions = new Map<string, Severity>();
  const classSchool = createClassSchool();
  const scope = createSchoolScope(async () => {
    const reply = await normalisedCall(() => deps.get(ROSTER_PATHS.scope));
    if (!reply.success || !isRecord(reply.data)) return { supported: false, ownCode: null };
    const code = reply.data.neis_school_code;
    return { supported: true, ownCode: typeof code === 'string' ? code.trim() : null };
  });
  let scopeStarted = false;

  return {
    classSchool,
    scope,
    /** Loads the teacher's school scope once. */
    start(): void {
      if (scopeStarted) return;
      scopeStarted = true;
      void scope.reload();
    },
    /** The restrictions as the service keeps them now; a failed read leaves none. */
    async loadRestrictions(): Promise<void> {
      const reply = await normalisedCall(() => deps.get(CONFLICT_PATH));
      if (!reply.success) deps.log.warn('[GroupSettings] restrictions unavailable:', reply.error);
      restrictions = restrictionMap(reply.success ? reply.data : []);
    },
    /**
     * Moves students into a team unless a restriction stands in the way: a strict pair stops with its alert, an
     * avoid pair asks first; `place` runs once the move may happen.
     */
    moveToTeam(moved: readonly GroupStudent[], members: readonly GroupStudent[], place: () => void): void {
      const hit = checkMove(moved, members, restrictions, scope.status() === 'supported' ? scope.ownCode() : '');
      if (!hit) return place();
      const [a, b] = [shownName(hit.first), shownName(hit.second)];
      const texts = RESTRICTION_TEXTS;
      if (hit.severity === 'strict') {
        deps.alert(texts.strictTitle, texts.strictMessage(a, b), [{ text: texts.ok, style: 'default' }]);
        return;
      }
      deps.alert(texts.avoidTitle, texts.avoidMessage(a, b), [
        { text: texts.cancel, style: 'cancel' },
        { text: texts.assignAnyway, style: 'default', onPress: place },
      ]);
    },
    autoAssign(mode: AutoMode, teamIds: readonly string[], unassigned: readonly GroupStudent[]): Promise<Placement[]> {
      return autoAssign(
        { post: deps.post, scope, alert: (title, message) => deps.alert(title, message), random: deps.random },
        { mode, teamIds, unassigned, classSchool: classSchool.current() },
      );
    },
  };
}

export type GroupSettings = ReturnType<typeof createGroupSettings>;
