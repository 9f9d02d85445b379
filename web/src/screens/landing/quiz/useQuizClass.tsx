// The quiz in the in-class screen: the service kept in step (QuizSync), the host's entry (the editor behind the
// capture guard, the live view, preview and saved results) and the student's full-screen answer sheet, with the
// return button where the placement function puts it.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import type { Timers } from '../../../services/http/timers';
import {
  quizErrorKey,
  type Answers,
  type QuizDocument,
  type QuizLibrary,
  type QuizPacket,
  type QuizResultRecord,
  type QuizView,
} from '../../../services/quiz';
import { returnButtonPlacement } from '../tools/classFunctions';
import { AnswerSheet } from './answerSheet';
import { QuizCaptureGuard, type CaptureGuardDeps } from './captureGuard';
import { previewView } from './editorModel';
import { canStartNew } from './liveModel';
import { QuizAnswerView } from './QuizAnswerView';
import { QuizEditor, type EditorGroups } from './QuizEditor';
import { QuizLiveView } from './QuizLiveView';
import { QuizSync, type SyncedQuizService } from './quizSync';

type T = (key: string, ...args: unknown[]) => string;
type Json = Record<string, unknown>;

/** The page's quiz parts the screen needs; without them the screen offers no quiz. */
export interface QuizScreenDeps {
  library: QuizLibrary;
  /** The picture prompt: a JPEG data address, or null when cancelled. */
  pickImage(): Promise<string | null>;
  protection: Pick<CaptureGuardDeps, 'nativeCapture' | 'setProtection'>;
  /** Calls back whenever the application becomes active again. */
  onActive(listener: () => void): () => void;
}

export interface ClassQuizService extends SyncedQuizService {
  answer(answers: Answers, submit: boolean, expectedVersion?: number): Promise<Json>;
  finish(quizId: string, answers: Answers): Promise<Json>;
  getAsset(assetId: string): Promise<string>;
}

export interface UseQuizClassInput {
  deps: QuizScreenDeps | undefined;
  service: ClassQuizService | null;
  roomId: number | null;
  isHost: boolean;
  enabled: boolean;
  connected: boolean;
  timers: Timers;
  confirm(title: string, message: string): Promise<boolean>;
  alert(title: string, message: string): void;
  toast(type: 'success' | 'error' | 'info', message: string): void;
  studentIds: string[];
  studentName(id: string): string;
  groups: EditorGroups;
  log: Pick<Console, 'warn' | 'error'>;
  t: T;
}

type HostMode = 'editor' | 'live' | 'archived' | null;

export function useQuizClass(input: UseQuizClassInput): {
  available: boolean;
  open(): void;
  topBarButton: ReactNode;
  element: ReactNode;
  /** A student's answer sheet is in front, asking for answers. */
  asksStudent: boolean;
} {
  const { deps, service, isHost, t } = input;
  const active = !!deps && !!service && input.enabled && input.roomId !== null;
  const latest = useRef(input);
  latest.current = input;

  const [packet, setPacket] = useState<QuizPacket | null>(null);
  useEffect(() => {
    if (!active || !service) {
      setPacket(null);
      return;
    }
    return service.subscribe(setPacket);
  }, [active, service]);
  const view = packet?.view ?? null;

  // The service in step, one action at a time; the host's results archived.
  const [archiveError, setArchiveError] = useState<string | null>(null);
  const sync = useMemo(
    () =>
      active && deps && service
        ? new QuizSync({
            service,
            library: deps.library,
            timers: input.timers,
            isHost,
            onActive: deps.onActive,
            onArchiveError: setArchiveError,
            log: input.log,
          })
        : null,
    // The room is the trigger: a new room gets a fresh hold on the service.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [active, deps, service, isHost, input.roomId],
  );
  useEffect(() => () => sync?.stop(), [sync]);

  const [guard] = useState(
    () =>
      new QuizCaptureGuard({
        nativeCapture: () => latest.current.deps?.protection.nativeCapture() ?? Promise.resolve(false),
        setProtection: (enabled) => latest.current.deps?.protection.setProtection(enabled) ?? Promise.resolve(false),
        notifyFailure: () => latest.current.alert(t('common.error'), t('quiz.error.captureProtection')),
        log: input.log,
      }),
  );

  // ---- host
  const [mode, setMode] = useState<HostMode>(null);
  const [archived, setArchived] = useState<QuizView | null>(null);
  const [preview, setPreview] = useState<{ sheet: AnswerSheet } | null>(null);
  const leaveEditor = (next: HostMode) => {
    setMode(next);
    void guard.release();
  };
  useEffect(() => () => void guard.release(), [guard]);
  const openEditor = () =>
    void guard.open(
      () => setMode('editor'),
      () => setMode(null),
    );
  const open = () => {
    if (view && !canStartNew(view)) setMode('live');
    else openEditor();
  };

  const startPreview = (document: QuizDocument) => {
    let current = previewView(document, t('quiz.previewStudent'), input.timers.now());
    const reply = (): Json => ({ view: current });
    const sheet = new AnswerSheet({
      timers: input.timers,
      service: {
        answer: async (answers, submit) => {
          const own = current.own!;
          current = {
            ...current,
            own: { ...own, answers, version: own.version + 1, submitted: submit, persisted: submit },
          };
          sheet.setView(current);
          return reply();
        },
        finish: async (_id, answers) => {
          current = {
            ...current,
            own: { ...current.own!, answers, submitted: true, automatic: true, persisted: true },
          };
          sheet.setView(current);
          return reply();
        },
        getAsset: async (id) => {
          const data = document.assets[id];
          if (data === undefined) throw new Error('quiz.error.imageMissing');
          return data;
        },
      },
      // The preview keeps nothing on the machine.
      library: {
        loadDraft: async () => null,
        saveDraft: async () => undefined,
        acknowledgeDraft: async () => undefined,
      },
      connected: () => true,
      log: input.log,
    });
    sheet.setView(current);
    setPreview({ sheet });
  };
  const closePreview = () => {
    preview?.sheet.dispose();
    setPreview(null);
  };

  // ---- student
  const [sheet, setSheet] = useState<AnswerSheet | null>(null);
  useEffect(() => {
    if (!active || isHost || !deps || !service) return;
    const made = new AnswerSheet({
      timers: input.timers,
      service,
      library: deps.library,
      connected: () => latest.current.connected,
      log: input.log,
    });
    setSheet(made);
    const off = service.subscribe((next) => made.setView(next?.view?.own ? next.view : null));
    return () => {
      off();
      made.dispose();
      setSheet(null);
    };
    // Timers and log are fixed for the screen's life.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [active, isHost, deps, service]);
  const [sheetClosedFor, setSheetClosedFor] = useState<string | null>(null);
  const ownQuiz = !isHost && view?.own ? view : null;
  const sheetOpen = !!ownQuiz && sheetClosedFor !== ownQuiz.id;

  const liveView = !!view && (isHost ? view.teacher === true : !!view.own) && view.status !== 'closed';
  const placement = returnButtonPlacement({
    liveView,
    creatorOrViewOpen: isHost ? mode !== null : sheetOpen,
    isHost,
  });
  const returnButton = (
    <button
      type="button"
      data-testid="quiz-return"
      onClick={() => (isHost ? setMode('live') : setSheetClosedFor(null))}
      style={
        placement === 'floating'
          ? { position: 'fixed', right: 24, bottom: 24, zIndex: 40, padding: '10px 16px' }
          : undefined
      }
    >
      {t('quiz.title')} · {t('quiz.inProgress')}
    </button>
  );

  const element = !active ? null : isHost ? (
    <>
      {mode === 'editor' && (
        <QuizEditor
          library={deps!.library}
          now={() => input.timers.now()}
          confirm={input.confirm}
          toast={input.toast}
          studentIds={input.studentIds}
          studentName={input.studentName}
          groups={input.groups}
          connected={input.connected}
          pickImage={() => deps!.pickImage()}
          deploy={async (document, targets) => {
            if (!sync) throw new Error('quiz.error.join');
            await sync.deploy(document, targets);
            leaveEditor('live');
          }}
          preview={startPreview}
          openResult={(record: QuizResultRecord) => {
            setArchived(record.view);
            leaveEditor('archived');
          }}
          close={() => leaveEditor(null)}
          t={t}
        />
      )}
      {preview && <QuizAnswerView sheet={preview.sheet} confirm={input.confirm} onClose={closePreview} preview t={t} />}
      {mode === 'live' && view && (
        <QuizLiveView
          view={view}
          archiveError={archiveError}
          confirm={input.confirm}
          end={() =>
            (sync ? sync.end() : Promise.resolve()).catch((error: unknown) =>
              input.toast('error', t(quizErrorKey(error))),
            )
          }
          startNew={() => {
            setMode(null);
            openEditor();
          }}
          close={() => setMode(null)}
          t={t}
        />
      )}
      {mode === 'archived' && archived && (
        <QuizLiveView view={archived} archived confirm={input.confirm} close={() => setMode(null)} t={t} />
      )}
      {placement === 'floating' && returnButton}
    </>
  ) : (
    sheet &&
    sheetOpen && (
      <QuizAnswerView sheet={sheet} confirm={input.confirm} onClose={() => setSheetClosedFor(ownQuiz!.id)} t={t} />
    )
  );

  return {
    available: active && isHost,
    open,
    topBarButton: active && placement === 'top-bar' ? returnButton : null,
    element,
    asksStudent: active && sheetOpen,
  };
}
