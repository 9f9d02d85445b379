// The bind-class dialog of the waiting room: the teacher's favourites and the school search, then the grades and
// classes, special rooms and custom groups of the chosen school, the binding itself, saving classes as favourites
// and a new group from the room's students. Closing drops every step, selection and form (the inner part unmounts).
import { useEffect, useRef, useState, type CSSProperties } from 'react';
import { useLocale } from '../../../providers/LocaleProvider';
import type { ClassBindingApi, ClassFavourite, CustomGroup } from '../../../services/classBinding';
import type { Timers } from '../../../services/http/timers';
import type { SpecialRoomTarget } from '../../../services/specialRoom';
import type { SelectedSchool } from '../../auth/schools';
import type { BindClassDialogProps } from '../classBinding';
import { Modal } from '../Modal';
import {
  bindingOf,
  confirmText,
  countTargets,
  DIALOG_TEXTS,
  favouritesToSave,
  gradeEntries,
  groupCandidates,
  openingStep,
  preselect,
  withClasses,
  type GradeEntry,
  type SchoolLookup,
  type Selection,
} from './bindDialogModel';

export interface BindDialogDeps {
  service: Pick<ClassBindingApi, 'loadFavourites' | 'addFavourites' | 'deleteFavourite'>;
  lookup: SchoolLookup;
  specialRoomTargets(school: SelectedSchool): Promise<SpecialRoomTarget[]>;
  timers: Timers;
  log: Pick<Console, 'warn'>;
}

const SAVED_NOTICE_MS = 2_000;
const EMPTY_SELECTION: Selection = { classes: [], specialRooms: [], groups: [] };

const messageOf = (error: unknown, fallback: string) =>
  error instanceof Error && error.message ? error.message : fallback;

const toggled = <T,>(list: T[], item: T): T[] =>
  list.includes(item) ? list.filter((other) => other !== item) : [...list, item];

export function createBindClassDialog(deps: BindDialogDeps) {
  return function BindClassDialog(props: BindClassDialogProps) {
    if (!props.visible) return null;
    return <OpenDialog deps={deps} props={props} />;
  };
}

type Step = 'loading' | 'search' | 'target';

function OpenDialog({ deps, props }: { deps: BindDialogDeps; props: BindClassDialogProps }) {
  const { t } = useLocale();
  const { onClose, onBind, binding, allowFavourites, customGroups } = props;
  const [favourites, setFavourites] = useState<ClassFavourite[]>([]);
  const [favouriteError, setFavouriteError] = useState<string | null>(null);
  const [step, setStep] = useState<Step>('loading');
  const [query, setQuery] = useState('');
  const [hits, setHits] = useState<SelectedSchool[]>([]);
  const [searched, setSearched] = useState(false);
  const [searchError, setSearchError] = useState<string | null>(null);
  const [school, setSchool] = useState<SelectedSchool | null>(null);
  const [grades, setGrades] = useState<GradeEntry[]>([]);
  const [specials, setSpecials] = useState<SpecialRoomTarget[]>([]);
  const [expanded, setExpanded] = useState<string[]>([]);
  const [selection, setSelection] = useState<Selection>(EMPTY_SELECTION);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [notice, setNotice] = useState<string | null>(null);
  const live = useRef(true);
  const noticeTimer = useRef<unknown>(null);

  useEffect(() => {
    live.current = true;
    return () => {
      live.current = false;
      if (noticeTimer.current !== null) deps.timers.clearTimeout(noticeTimer.current);
    };
  }, [deps.timers]);

  const enterTarget = async (chosen: SelectedSchool) => {
    setStep('loading');
    const rooms = await deps.specialRoomTargets(chosen).catch((failure: unknown) => {
      deps.log.warn('[BindClass] Special-room targets failed to load:', failure);
      return [] as SpecialRoomTarget[];
    });
    if (!live.current) return;
    const entries = gradeEntries(chosen.classInfo ?? {});
    setSchool(chosen);
    setGrades(entries);
    setSpecials(rooms);
    setSelection(preselect(binding, entries, rooms, customGroups));
    setExpanded(entries.length > 0 ? [entries[0].grade] : []);
    setStep('target');
  };

  useEffect(() => {
    void (async () => {
      if (allowFavourites) {
        try {
          const loaded = await deps.service.loadFavourites();
          if (live.current) setFavourites(loaded);
        } catch (failure) {
          if (live.current) setFavouriteError(messageOf(failure, DIALOG_TEXTS.favouritesLoadFailed));
        }
      }
      const opening = await openingStep(
        deps.lookup,
        { resolved: props.resolvedSchool, schoolId: props.teacherSchoolId, schoolName: props.teacherSchoolName },
        t,
      );
      if (!live.current) return;
      if (opening.step === 'target') {
        await enterTarget(opening.school);
        return;
      }
      setQuery(opening.query);
      setHits(opening.hits);
      setSearched(opening.query !== '');
      setSearchError(opening.error);
      setStep('search');
    })();
    // Runs once per opening: the inner part mounts when the dialog shows.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const search = async () => {
    setSearchError(null);
    setStep('loading');
    try {
      const found = await deps.lookup.searchSchools(query);
      if (!live.current) return;
      setHits(found);
    } catch (failure) {
      deps.log.warn('[BindClass] School search failed:', failure);
      if (live.current) setHits([]);
    }
    if (!live.current) return;
    setSearched(true);
    setStep('search');
  };

  const choose = async (hit: SelectedSchool) => {
    setSearchError(null);
    setStep('loading');
    try {
      const full = await withClasses(deps.lookup, hit);
      if (live.current) await enterTarget(full);
    } catch (failure) {
      deps.log.warn('[BindClass] Class information failed to load:', failure);
      if (!live.current) return;
      setSearchError(t('bindClass.errorLoadClassInfo'));
      setStep('search');
    }
  };

  const run = async (job: () => Promise<void>, fallback: string) => {
    if (busy) return;
    setBusy(true);
    setError(null);
    try {
      await job();
    } catch (failure) {
      if (live.current) setError(messageOf(failure, fallback));
    } finally {
      if (live.current) setBusy(false);
    }
  };

  const bindFavourite = (favourite: ClassFavourite) =>
    run(async () => {
      const classes = favourite.targetClasses.map((target) => `${target.grade}-${target.class}`);
      await onBind(favourite.schoolCode, classes, [], []);
      onClose();
    }, t('bindClass.errorBindFailed'));

  const deleteFavourite = (favourite: ClassFavourite) =>
    run(async () => {
      const left = await deps.service.deleteFavourite(favourite.id);
      if (live.current) setFavourites(left);
    }, DIALOG_TEXTS.favouritesDeleteFailed);

  const count = countTargets(binding, customGroups, selection);

  const bind = () =>
    run(async () => {
      if (!school || count === 0) return;
      const chosen = bindingOf(binding, grades, specials, customGroups, selection);
      await onBind(school.SD_SCHUL_CODE, chosen.targetClasses, chosen.targetStudents, chosen.targetGroupNames);
      onClose();
    }, t('bindClass.errorBindFailed'));

  const selectedClasses = grades
    .flatMap((entry) => entry.classes)
    .filter((item) => selection.classes.includes(item.key));

  const saveFavourites = () =>
    run(async () => {
      if (!school) return;
      const plan = favouritesToSave({ name: school.name, code: school.SD_SCHUL_CODE }, selectedClasses, favourites);
      if (plan.kind === 'alreadyExists') throw new Error(t('bindClass.favorites.alreadyExists'));
      if (plan.kind === 'full') throw new Error(t('bindClass.favorites.full'));
      const saved = await deps.service.addFavourites(plan.entries);
      if (!live.current) return;
      setFavourites(saved);
      setNotice(t('bindClass.favorites.savedMessage'));
      if (noticeTimer.current !== null) deps.timers.clearTimeout(noticeTimer.current);
      noticeTimer.current = deps.timers.setTimeout(() => {
        noticeTimer.current = null;
        if (live.current) setNotice(null);
      }, SAVED_NOTICE_MS);
    }, DIALOG_TEXTS.favouritesSaveFailed);

  const changeSchool = () => {
    setSelection(EMPTY_SELECTION);
    setSchool(null);
    setError(null);
    setStep('search');
  };

  return (
    <Modal title={t('bindClass.title')} testId="bind-class-dialog" onClose={onClose} closeText={t('common.close')}>
      <div data-testid="bind-step" data-step={step} style={{ display: 'flex', flexDirection: 'column', gap: 12 }}>
        {step === 'loading' && <div>{t('bindClass.loadingClassInfo')}</div>}
        {step === 'search' && (
          <>
            {allowFavourites && (
              <section data-testid="bind-favourites">
                <h4 style={heading}>{t('bindClass.favorites')}</h4>
                {favouriteError && <div role="alert">{favouriteError}</div>}
                {favourites.map((favourite) => (
                  <div key={favourite.id} data-favourite-id={favourite.id} style={row}>
                    <button type="button" disabled={busy} onClick={() => void bindFavourite(favourite)}>
                      {favourite.name}
                    </button>
                    <button type="button" disabled={busy} onClick={() => void deleteFavourite(favourite)}>
                      삭제
                    </button>
                  </div>
                ))}
              </section>
            )}
            <form
              style={row}
              onSubmit={(event) => {
                event.preventDefault();
                void search();
              }}
            >
              <input
                data-testid="bind-school-query"
                value={query}
                placeholder={t('bindClass.placeholder.searchSchool')}
                onChange={(event) => setQuery(event.target.value)}
              />
              <button type="submit">{t('bindClass.search')}</button>
            </form>
            {searchError && <div role="alert">{searchError}</div>}
            {hits.length > 0 ? (
              <ul data-testid="bind-school-hits" style={list}>
                {hits.map((hit) => (
                  <li key={`${hit.ATPT_OFCDC_SC_CODE}|${hit.SD_SCHUL_CODE}`}>
                    <button type="button" onClick={() => void choose(hit)} style={plain}>
                      <strong>{hit.name}</strong> <span style={{ opacity: 0.7 }}>{hit.address}</span>
                    </button>
                  </li>
                ))}
              </ul>
            ) : (
              <div>{searched ? t('bindClass.noResults') : t('bindClass.promptSearchSchool')}</div>
            )}
          </>
        )}
        {step === 'target' && school && (
          <TargetStep
            school={school}
            grades={grades}
            specials={specials}
            groups={customGroups}
            expanded={expanded}
            selection={selection}
            onExpand={(grade) => setExpanded((open) => toggled(open, grade))}
            onSelect={setSelection}
            onChangeSchool={changeSchool}
            onClose={onClose}
          />
        )}
        {step === 'target' && (
          <GroupForm participants={props.participants} onSave={props.onSaveGroup} loading={props.groupsLoading} />
        )}
        {error && (
          <div role="alert" data-testid="bind-error">
            {error}
          </div>
        )}
        {notice && <div data-testid="bind-notice">{notice}</div>}
        {step === 'target' && (
          <div style={row}>
            {allowFavourites && selectedClasses.length > 0 && (
              <button
                type="button"
                data-testid="bind-save-favourites"
                disabled={busy}
                onClick={() => void saveFavourites()}
              >
                {t('bindClass.favorites.add')}
              </button>
            )}
            <button type="button" data-testid="bind-confirm" disabled={busy || count === 0} onClick={() => void bind()}>
              {confirmText(count, t)}
            </button>
          </div>
        )}
      </div>
    </Modal>
  );
}

function TargetStep({
  school,
  grades,
  specials,
  groups,
  expanded,
  selection,
  onExpand,
  onSelect,
  onChangeSchool,
  onClose,
}: {
  school: SelectedSchool;
  grades: GradeEntry[];
  specials: SpecialRoomTarget[];
  groups: CustomGroup[];
  expanded: string[];
  selection: Selection;
  onExpand(grade: string): void;
  onSelect(selection: Selection): void;
  onChangeSchool(): void;
  onClose(): void;
}) {
  const { t } = useLocale();
  return (
    <>
      <div style={row}>
        <span>
          {t('bindClass.currentSchool')}: <strong data-testid="bind-school-name">{school.name}</strong>
        </span>
        <button type="button" data-testid="bind-change-school" onClick={onChangeSchool}>
          {t('bindClass.changeSchool')}
        </button>
        <button type="button" onClick={onClose}>
          {t('common.close')}
        </button>
      </div>
      <section>
        <h4 style={heading}>{DIALOG_TEXTS.regularHeading}</h4>
        {grades.map((entry) => {
          const chosen = entry.classes.filter((item) => selection.classes.includes(item.key)).length;
          const open = expanded.includes(entry.grade);
          return (
            <div key={entry.grade} data-grade={entry.grade}>
              <button type="button" data-testid={`bind-grade-${entry.grade}`} onClick={() => onExpand(entry.grade)}>
                {t('bindClass.gradeLabel', { grade: entry.grade })}
                {chosen > 0 ? ` (${chosen}개 반)` : ''} ·{' '}
                {open ? t('bindClass.toggle.collapse') : t('bindClass.toggle.expand')}
              </button>
              {open && (
                <div style={{ ...row, flexWrap: 'wrap', paddingLeft: 12 }}>
                  {entry.classes.map((item) => (
                    <label key={item.key} data-class-key={item.key}>
                      <input
                        type="checkbox"
                        checked={selection.classes.includes(item.key)}
                        onChange={() => onSelect({ ...selection, classes: toggled(selection.classes, item.key) })}
                      />
                      {t('bindClass.classLabel', { cls: item.label })}
                    </label>
                  ))}
                </div>
              )}
            </div>
          );
        })}
      </section>
      <section data-testid="bind-special-rooms">
        <h4 style={heading}>
          {t('bindClass.specialRoom.title')} {t('bindClass.count.items', { count: specials.length })}
        </h4>
        {specials.length === 0 && <div>{t('bindClass.specialRoom.empty')}</div>}
        {specials.map((room) => (
          <label key={room.id} style={{ display: 'block' }}>
            <input
              type="checkbox"
              checked={selection.specialRooms.includes(room.id)}
              onChange={() => onSelect({ ...selection, specialRooms: toggled(selection.specialRooms, room.id) })}
            />
            {room.name}
          </label>
        ))}
      </section>
      <section data-testid="bind-custom-groups">
        <h4 style={heading}>{t('bindClass.customGroup.title')}</h4>
        {groups.length === 0 && <div>{t('bindClass.customGroup.empty')}</div>}
        {(['private', 'school'] as const).map((scope) => {
          const shown = groups.filter((group) => group.scope === scope);
          if (shown.length === 0) return null;
          return (
            <div key={scope}>
              <div style={{ opacity: 0.7 }}>
                {scope === 'private' ? t('bindClass.customGroup.private') : t('bindClass.customGroup.school')}
              </div>
              {shown.map((group) => (
                <label key={group.id} data-group-id={group.id} data-scope={group.scope} style={{ display: 'block' }}>
                  <input
                    type="checkbox"
                    checked={selection.groups.includes(group.id)}
                    onChange={() => onSelect({ ...selection, groups: toggled(selection.groups, group.id) })}
                  />
                  {group.name} <span>{t('bindClass.count.students', { count: group.members.length })}</span>
                </label>
              ))}
            </div>
          );
        })}
      </section>
    </>
  );
}

function GroupForm({
  participants,
  onSave,
  loading,
}: {
  participants: Record<string, Record<string, unknown>>;
  onSave: BindClassDialogProps['onSaveGroup'];
  loading: boolean;
}) {
  const { t } = useLocale();
  const [open, setOpen] = useState(false);
  const [name, setName] = useState('');
  const [scope, setScope] = useState<'private' | 'school'>('private');
  const [chosen, setChosen] = useState<string[]>([]);
  const [saving, setSaving] = useState(false);
  const candidates = groupCandidates(participants);
  if (!open) {
    return (
      <button type="button" data-testid="bind-group-add" disabled={loading} onClick={() => setOpen(true)}>
        {t('common.add')}
      </button>
    );
  }
  const label = !name.trim()
    ? t('bindClass.customGroup.enterName')
    : chosen.length === 0
      ? t('bindClass.customGroup.selectStudents')
      : t('bindClass.customGroup.saveMembers');
  const save = async () => {
    setSaving(true);
    try {
      const members = candidates.filter((c) => chosen.includes(c.key)).map((c) => c.student);
      await onSave(name.trim(), scope, members);
      setName('');
      setScope('private');
      setChosen([]);
      setOpen(false);
    } finally {
      setSaving(false);
    }
  };
  return (
    <section data-testid="bind-group-form" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <h4 style={heading}>{t('bindClass.customGroup.createTitle')}</h4>
      <input
        data-testid="bind-group-name"
        value={name}
        placeholder={t('bindClass.customGroup.placeholderName')}
        onChange={(event) => setName(event.target.value)}
      />
      <div style={row}>
        {(['private', 'school'] as const).map((option) => (
          <label key={option}>
            <input type="radio" checked={scope === option} onChange={() => setScope(option)} />
            {option === 'private' ? t('bindClass.customGroup.privateSave') : t('bindClass.customGroup.schoolShare')}
          </label>
        ))}
      </div>
      {candidates.length === 0 && <div>{DIALOG_TEXTS.noParticipants}</div>}
      {candidates.map((candidate) => (
        <label key={candidate.key} style={{ display: 'block' }}>
          <input
            type="checkbox"
            checked={chosen.includes(candidate.key)}
            onChange={() => setChosen((keys) => toggled(keys, candidate.key))}
          />
          {candidate.student.userName} <span style={{ opacity: 0.7 }}>{candidate.label}</span>
        </label>
      ))}
      <button
        type="button"
        data-testid="bind-group-save"
        disabled={saving || !name.trim() || chosen.length === 0}
        onClick={() => void save()}
      >
        {label}
      </button>
    </section>
  );
}

const heading: CSSProperties = { margin: '4px 0' };
const row: CSSProperties = { display: 'flex', alignItems: 'center', gap: 8 };
const list: CSSProperties = { margin: 0, paddingLeft: 18 };
const plain: CSSProperties = { background: 'transparent', border: 'none', color: 'inherit', cursor: 'pointer' };
