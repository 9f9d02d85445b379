// The teacher's collect tab: the form that opens a collection for the chosen students, then the live tally with
// one row per student, "바로 열기" for a submitted file, closing, and starting over.
import { useState, useSyncExternalStore } from 'react';
import { useShareSelection } from '../ShareSelection';
import type { NoticeType } from '../ShareFileTab';
import { COLLECT_TEXTS, FORM_TYPES, TYPE_INFO, toggleType, type AllowedType } from './collectTypes';
import { countsLine, summaryOf, type SubmissionStatus, type TeacherCollection } from './teacherCollection';

const ICONS: Record<SubmissionStatus, string> = {
  waiting: '⏳',
  selecting: '📂',
  uploading: '⬆️',
  submitted: '✅',
  failed: '❌',
};
const causeOf = (error: unknown) => (error instanceof Error && error.message ? error.message : '');

export interface CollectFileTabProps {
  collection: TeacherCollection;
  roomId: string | number;
  notify(type: NoticeType, message: string): void;
  /** Opens a submitted file by its id; rejects with the text to show. */
  openSubmitted(fileId: string): Promise<void>;
}

export function CollectFileTab({ collection, roomId, notify, openSubmitted }: CollectFileTabProps) {
  const selection = useShareSelection();
  const state = useSyncExternalStore(collection.subscribe, collection.getState);
  const [title, setTitle] = useState('');
  const [description, setDescription] = useState('');
  const [types, setTypes] = useState<AllowedType[]>(['any']);
  const [maxFiles, setMaxFiles] = useState(1);
  const [autoOpen, setAutoOpen] = useState(true);

  const all = selection.allIds.length > 0 && selection.allIds.every((id) => selection.selectedIds.includes(id));
  const targets = all ? selection.allIds : selection.selectedIds;

  const start = async () => {
    if (targets.length === 0) return;
    const names = Object.fromEntries(selection.students.map((s) => [s.id, s.name]));
    try {
      await collection.startCollection(
        {
          roomId,
          title: title.trim() || COLLECT_TEXTS.defaultTitle,
          description: description.trim(),
          targetClientIds: [...targets],
          allowedTypes: types,
          maxFiles,
          autoOpen,
        },
        names,
      );
      notify('success', COLLECT_TEXTS.started);
    } catch (error) {
      notify('error', causeOf(error) || COLLECT_TEXTS.startFailed);
    }
  };
  const close = async () => {
    try {
      await collection.closeCollection(roomId);
      notify('success', COLLECT_TEXTS.closed);
    } catch (error) {
      notify('error', causeOf(error) || COLLECT_TEXTS.closeFailed);
    }
  };
  const open = async (fileId: string) => {
    try {
      await openSubmitted(fileId);
    } catch (error) {
      notify('error', causeOf(error) || COLLECT_TEXTS.fileMissing);
    }
  };

  if (state.status === 'error') {
    return (
      <section data-testid="collect-tab" data-status="error" style={{ padding: 16 }}>
        <p data-testid="collect-error">{state.error}</p>
        <button type="button" data-testid="collect-retry" onClick={() => collection.reset()}>
          다시 설정
        </button>
      </section>
    );
  }

  if (state.status === 'idle' || state.status === 'opening') {
    return (
      <section
        data-testid="collect-tab"
        data-status={state.status}
        style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}
      >
        <label>
          수집명
          <input
            data-testid="collect-title"
            placeholder={COLLECT_TEXTS.titlePlaceholder}
            value={title}
            onChange={(e) => setTitle(e.target.value)}
          />
        </label>
        <label>
          학생 안내 문구
          <input
            data-testid="collect-description"
            value={description}
            onChange={(e) => setDescription(e.target.value)}
          />
        </label>
        <div role="group" aria-label="허용 파일">
          허용 파일{' '}
          {FORM_TYPES.map((type) => (
            <button
              key={type}
              type="button"
              data-testid={`collect-type-${type}`}
              aria-pressed={types.includes(type)}
              onClick={() => setTypes((current) => toggleType(current, type))}
              style={{ fontWeight: types.includes(type) ? 700 : 400 }}
            >
              {TYPE_INFO[type].label}
            </button>
          ))}
        </div>
        <div>
          최대 제출 파일{' '}
          <button
            type="button"
            data-testid="collect-max-down"
            aria-label="최대 제출 파일 줄이기"
            disabled={maxFiles <= 1}
            onClick={() => setMaxFiles((n) => Math.max(1, n - 1))}
          >
            −
          </button>
          <span data-testid="collect-max">{maxFiles}</span>
          <button
            type="button"
            data-testid="collect-max-up"
            aria-label="최대 제출 파일 늘리기"
            disabled={maxFiles >= 5}
            onClick={() => setMaxFiles((n) => Math.min(5, n + 1))}
          >
            +
          </button>
        </div>
        <label>
          <input
            type="checkbox"
            data-testid="collect-auto-open"
            checked={autoOpen}
            onChange={(e) => setAutoOpen(e.target.checked)}
          />
          학생에게 제출 모달 바로 띄우기
        </label>
        {targets.length === 0 && <p data-testid="collect-no-targets">{COLLECT_TEXTS.noTargets}</p>}
        <button
          type="button"
          data-testid="collect-start"
          disabled={targets.length === 0 || state.status === 'opening'}
          onClick={() => void start()}
        >
          수집 시작
        </button>
      </section>
    );
  }

  const summary = summaryOf(state.submissions);
  return (
    <section
      data-testid="collect-tab"
      data-status={state.status}
      style={{ display: 'flex', flexDirection: 'column', gap: 12, padding: 16 }}
    >
      <h3>파일 수집 현황</h3>
      <p data-testid="collect-counts">{countsLine(summary)}</p>
      {state.status === 'closed' ? (
        <button type="button" data-testid="collect-new" onClick={() => collection.reset()}>
          새 수집 만들기
        </button>
      ) : (
        <button
          type="button"
          data-testid="collect-close"
          disabled={state.status === 'closing'}
          onClick={() => void close()}
        >
          수집 종료
        </button>
      )}
      <ul style={{ listStyle: 'none', padding: 0, margin: 0 }}>
        {Object.values(state.submissions).map((row) => (
          <li
            key={row.studentClientId}
            data-testid={`collect-row-${row.studentClientId}`}
            data-status={row.status}
            style={{ display: 'flex', gap: 8, alignItems: 'center', padding: '4px 0' }}
          >
            <span aria-hidden>{ICONS[row.status]}</span>
            <span style={{ minWidth: 80 }}>{row.studentName}</span>
            <span>{`${row.submittedCount}/${row.maxFiles}`}</span>
            {row.fileName && <span data-testid="collect-row-file">{row.fileName}</span>}
            {row.status === 'failed' && row.errorMessage && (
              <span data-testid="collect-row-error" style={{ color: '#DC2626' }}>
                {row.errorMessage}
              </span>
            )}
            {row.status === 'submitted' && row.fileId && (
              <button type="button" data-testid="collect-row-open" onClick={() => void open(row.fileId!)}>
                바로 열기
              </button>
            )}
          </li>
        ))}
      </ul>
    </section>
  );
}
