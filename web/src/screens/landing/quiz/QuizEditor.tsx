// The teacher's quiz editor: the paper's title, its questions of four kinds with pictures and solutions, time limit
// and order with the saved preset, the library of papers and saved results, the students it goes to, preview and
// deployment. The rules live in editorModel; this component holds the paper being edited.
import { useEffect, useState, type CSSProperties } from 'react';
import {
  QUIZ_LIMITS,
  newDocument,
  quizErrorKey,
  type LibraryEntry,
  type QuestionKind,
  type QuizDocument,
  type QuizLibrary,
  type QuizQuestion,
  type QuizResultRecord,
  type ShuffleMode,
} from '../../../services/quiz';
import {
  ALL_TARGETS,
  INPUT_LIMITS,
  MIN_OPTIONS,
  QUESTION_KINDS,
  acceptsNumberTyping,
  addOption,
  addQuestion,
  canAddQuestion,
  changeKind,
  dropUnusedAssets,
  isEmptyPaper,
  isIncomplete,
  removeOption,
  removeQuestion,
  samePaperContent,
  stepDuration,
  targetIds,
  updateQuestion,
  validatePaper,
  type TargetChoice,
} from './editorModel';

type T = (key: string, ...args: unknown[]) => string;

export interface EditorGroups {
  teams: { id: string; name: string }[];
  tags: { id: string; name: string }[];
  membersOf(groupId: string): string[];
}

export interface QuizEditorProps {
  library: QuizLibrary;
  now(): number;
  confirm(title: string, message: string): Promise<boolean>;
  toast(type: 'success' | 'error' | 'info', message: string): void;
  studentIds: string[];
  studentName(id: string): string;
  groups: EditorGroups;
  connected: boolean;
  pickImage(): Promise<string | null>;
  /** Hands the saved paper and its targets (empty: every student) to the class. */
  deploy(document: QuizDocument, targets: string[]): Promise<void>;
  preview(document: QuizDocument): void;
  openResult(record: QuizResultRecord): void;
  close(): void;
  t: T;
}

const ORDERS: readonly [ShuffleMode, string][] = [
  ['none', 'quiz.orderOriginal'],
  ['shared', 'quiz.orderShared'],
  ['individual', 'quiz.orderIndividual'],
];

const panel: CSSProperties = { border: '1px solid #ccd', borderRadius: 8, padding: 8, background: '#fff' };

const formatDuration = (seconds: number, t: T) =>
  seconds === 0 ? t('quiz.unlimited') : t('quiz.minutes', { count: Math.round(seconds / 60) });

export function QuizEditor(props: QuizEditorProps) {
  const { library, t } = props;
  const [document, setDocument] = useState<QuizDocument>(() => newDocument(t('quiz.new'), props.now()));
  const [stored, setStored] = useState<QuizDocument | null>(null);
  const [selected, setSelected] = useState(0);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [papers, setPapers] = useState<LibraryEntry[]>([]);
  const [results, setResults] = useState<LibraryEntry[]>([]);
  const [libraryOpen, setLibraryOpen] = useState(false);
  const [targets, setTargets] = useState<TargetChoice>(ALL_TARGETS);

  const refreshLists = () =>
    Promise.all([library.list(), library.results()])
      .then(([paperList, resultList]) => {
        setPapers(paperList);
        setResults(resultList);
      })
      .catch((failure: unknown) => setError(t(quizErrorKey(failure))));
  // The lists are read once when the editor opens and after each change.
  // eslint-disable-next-line react-hooks/exhaustive-deps
  useEffect(() => void refreshLists(), [library]);

  const questions = document.config.questions;
  const current = questions[Math.min(selected, questions.length - 1)];
  const setConfig = (change: Partial<QuizDocument['config']>) =>
    setDocument((doc) => ({ ...doc, config: { ...doc.config, ...change } }));
  const setQuestion = (change: (question: QuizQuestion) => QuizQuestion) =>
    setDocument((doc) => updateQuestion(doc, current.id, change));
  const fail = (failure: unknown) => setError(t(quizErrorKey(failure)));

  /** Saves the paper unless it is empty; null when nothing was saved (empty, or overwriting declined). */
  const save = async (fromButton: boolean): Promise<QuizDocument | null> => {
    const paper = dropUnusedAssets(document);
    if (isEmptyPaper(paper)) return null;
    const entry = (await library.list()).find((item) => item.id === paper.id);
    if (entry && entry.title === paper.config.title) {
      const previous = await library.load(paper.id);
      const changed = !previous || !samePaperContent(previous, paper);
      if (!fromButton && !changed) return previous;
      if (!(await props.confirm(t('quiz.overwriteTitle'), t('quiz.overwriteConfirm')))) return null;
    }
    const saved = await library.save({ ...paper, updatedAt: props.now() });
    setDocument(saved);
    setStored(saved);
    await refreshLists();
    return saved;
  };

  const checked = (): QuizDocument | null => {
    const paper = dropUnusedAssets(document);
    const problem = validatePaper(paper);
    if (problem) {
      setError(t(problem.key, problem.params));
      return null;
    }
    setError(null);
    return paper;
  };

  const chosen = targetIds(targets, props.studentIds, props.groups.membersOf);
  const targetCount = targets.all ? props.studentIds.length : chosen.length;

  const deploy = async () => {
    if (!checked()) return;
    setBusy(true);
    try {
      const saved = await save(false);
      if (!saved) return;
      await props.deploy(saved, targets.all ? [] : chosen);
    } catch (failure) {
      fail(failure);
    } finally {
      setBusy(false);
    }
  };

  const differsFromStored = () => !isEmptyPaper(document) && (!stored || !samePaperContent(stored, document));

  const run = (action: () => Promise<unknown>) => () =>
    void action()
      .then(() => setError(null))
      .catch(fail);

  const attachImage = run(async () => {
    const dataUrl = await props.pickImage();
    if (!dataUrl) return;
    const id = `img${props.now().toString(36)}${Math.floor(Math.random() * 1e6).toString(36)}`;
    setDocument((doc) => ({
      ...updateQuestion(doc, current.id, (question) => ({ ...question, imageId: id })),
      assets: { ...doc.assets, [id]: dataUrl },
    }));
  });

  const openPaper = (id: string) =>
    run(async () => {
      if (!isEmptyPaper(document)) await save(false);
      const paper = await library.load(id);
      if (!paper) throw new Error('quiz.error.storage');
      setDocument(paper);
      setStored(paper);
      setSelected(0);
      setLibraryOpen(false);
    })();

  const remove = (kind: 'paper' | 'result', entry: LibraryEntry) =>
    run(async () => {
      const title = t(kind === 'paper' ? 'quiz.deletePaper' : 'quiz.deleteResult');
      if (!(await props.confirm(title, t('quiz.deleteConfirm')))) return;
      await (kind === 'paper' ? library.remove(entry.id) : library.removeResult(entry.id));
      await refreshLists();
    })();

  const newPaper = run(async () => {
    if (differsFromStored() && !(await props.confirm(t('quiz.newPaper'), t('quiz.discardConfirm')))) return;
    setDocument(newDocument(t('quiz.new'), props.now()));
    setStored(null);
    setSelected(0);
  });

  const toggle = (list: string[], id: string) => (list.includes(id) ? list.filter((x) => x !== id) : [...list, id]);

  return (
    <div
      data-testid="quiz-editor"
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 50,
        background: '#f4f5fa',
        color: '#111',
        overflow: 'auto',
        padding: 16,
      }}
    >
      <header style={{ display: 'flex', gap: 8, alignItems: 'center', marginBottom: 12 }}>
        <strong>{t('quiz.setup.title')}</strong>
        <input
          data-testid="quiz-title"
          aria-label={t('quiz.titleLabel')}
          value={document.config.title}
          maxLength={INPUT_LIMITS.title}
          onChange={(event) => setConfig({ title: event.target.value })}
          style={{ flex: 1 }}
        />
        <button type="button" data-testid="quiz-library-toggle" onClick={() => setLibraryOpen((open) => !open)}>
          {t('quiz.library')}
        </button>
        <button type="button" data-testid="quiz-new-paper" onClick={newPaper}>
          {t('quiz.newPaper')}
        </button>
        <button
          type="button"
          data-testid="quiz-save"
          onClick={run(async () => (await save(true)) && props.toast('success', t('quiz.saved')))}
        >
          {t('quiz.save')}
        </button>
        <button
          type="button"
          data-testid="quiz-preview"
          onClick={() => {
            const paper = checked();
            if (paper) props.preview(paper);
          }}
        >
          {t('quiz.preview')}
        </button>
        <button type="button" data-testid="quiz-editor-close" onClick={props.close}>
          {t('quiz.close')}
        </button>
      </header>
      {error && (
        <div role="alert" data-testid="quiz-editor-error" style={{ color: '#b00020', marginBottom: 8 }}>
          {error}
        </div>
      )}
      {libraryOpen && (
        <section data-testid="quiz-library" style={{ ...panel, marginBottom: 12 }}>
          <h4>{t('quiz.paperLibrary')}</h4>
          {papers.length === 0 && <p>{t('quiz.noPapers')}</p>}
          {papers.map((entry) => (
            <div key={entry.id} data-testid="quiz-library-paper" style={{ display: 'flex', gap: 8 }}>
              <button type="button" onClick={() => openPaper(entry.id)}>
                {entry.title}
              </button>
              <button type="button" aria-label={t('quiz.deletePaper')} onClick={() => remove('paper', entry)}>
                {t('quiz.delete')}
              </button>
            </div>
          ))}
          <h4>{t('quiz.savedResults')}</h4>
          {results.length === 0 && <p>{t('quiz.noResults')}</p>}
          {results.map((entry) => (
            <div
              key={entry.id}
              data-testid="quiz-library-result"
              data-quiz-id={entry.id}
              style={{ display: 'flex', gap: 8 }}
            >
              <button
                type="button"
                onClick={run(async () => {
                  const record = await library.loadResult(entry.id);
                  if (!record) throw new Error('quiz.error.storage');
                  props.openResult(record);
                })}
              >
                {entry.title} · {new Date(entry.updatedAt).toLocaleString()}
              </button>
              <button type="button" aria-label={t('quiz.deleteResult')} onClick={() => remove('result', entry)}>
                {t('quiz.delete')}
              </button>
            </div>
          ))}
        </section>
      )}
      <div style={{ display: 'flex', gap: 12, alignItems: 'flex-start' }}>
        <nav style={{ ...panel, width: 200 }} aria-label={t('quiz.questionList')}>
          {questions.map((question, index) => (
            <div key={question.id} style={{ display: 'flex', gap: 4 }}>
              <button
                type="button"
                data-testid={`quiz-question-tab-${index + 1}`}
                aria-current={question.id === current.id}
                onClick={() => setSelected(index)}
                style={{ flex: 1, textAlign: 'left', fontWeight: question.id === current.id ? 700 : 400 }}
              >
                {t('quiz.questionNumber', { number: index + 1 })} {t(`quiz.kind.${question.kind}`)}
                {isIncomplete(question) && <em data-testid="quiz-incomplete"> · {t('quiz.incomplete')}</em>}
              </button>
              {questions.length > 1 && (
                <button
                  type="button"
                  aria-label={t('quiz.delete')}
                  onClick={() => setDocument((doc) => removeQuestion(doc, question.id))}
                >
                  ×
                </button>
              )}
            </div>
          ))}
          <button
            type="button"
            data-testid="quiz-add-question"
            disabled={!canAddQuestion(document)}
            onClick={() => {
              setDocument((doc) => addQuestion(doc));
              setSelected(questions.length);
            }}
          >
            {t('quiz.addQuestion')}
          </button>
        </nav>
        <QuestionEditor
          question={current}
          image={current.imageId ? document.assets[current.imageId] : undefined}
          setQuestion={setQuestion}
          attachImage={attachImage}
          t={t}
        />
        <aside style={{ ...panel, width: 260 }}>
          <h4>{t('quiz.settings')}</h4>
          <div>{t('quiz.timeLimit')}</div>
          <div style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
            <button
              type="button"
              aria-label={t('poll.decreaseTime')}
              onClick={() => setConfig({ durationSeconds: stepDuration(document.config.durationSeconds, -1) })}
            >
              −
            </button>
            <span data-testid="quiz-duration">{formatDuration(document.config.durationSeconds, t)}</span>
            <button
              type="button"
              aria-label={t('poll.increaseTime')}
              onClick={() => setConfig({ durationSeconds: stepDuration(document.config.durationSeconds, 1) })}
            >
              +
            </button>
          </div>
          <div>{t('quiz.questionOrder')}</div>
          {ORDERS.map(([mode, key]) => (
            <label key={mode} style={{ display: 'block' }}>
              <input
                type="radio"
                checked={document.config.shuffle === mode}
                onChange={() => setConfig({ shuffle: mode })}
              />
              {t(key)}
            </label>
          ))}
          <button
            type="button"
            onClick={run(async () => {
              await library.savePreset(document.config.durationSeconds, document.config.shuffle);
              props.toast('success', t('quiz.presetSaved'));
            })}
          >
            {t('quiz.savePreset')}
          </button>
          <button
            type="button"
            onClick={run(async () => {
              const preset = await library.loadPreset();
              if (!preset) props.toast('info', t('quiz.noPreset'));
              else setConfig({ durationSeconds: preset.durationSeconds, shuffle: preset.shuffle });
            })}
          >
            {t('quiz.loadPreset')}
          </button>
          <h4>{t('quiz.targets')}</h4>
          <label style={{ display: 'block' }}>
            <input
              type="checkbox"
              data-testid="quiz-target-all"
              checked={targets.all}
              onChange={() => setTargets((choice) => ({ ...choice, all: !choice.all }))}
            />
            {t('quiz.allStudents')}
          </label>
          {!targets.all && (
            <div data-testid="quiz-target-choices">
              {[...props.groups.teams, ...props.groups.tags].map((group) => (
                <label key={group.id} style={{ display: 'block' }}>
                  <input
                    type="checkbox"
                    checked={targets.groups.includes(group.id)}
                    onChange={() => setTargets((choice) => ({ ...choice, groups: toggle(choice.groups, group.id) }))}
                  />
                  {group.name}
                </label>
              ))}
              {props.studentIds.map((id) => (
                <label key={id} style={{ display: 'block' }}>
                  <input
                    type="checkbox"
                    checked={targets.students.includes(id)}
                    onChange={() => setTargets((choice) => ({ ...choice, students: toggle(choice.students, id) }))}
                  />
                  {props.studentName(id)}
                </label>
              ))}
            </div>
          )}
          <button
            type="button"
            data-testid="quiz-deploy"
            disabled={busy || !props.connected || targetCount === 0}
            onClick={() => void deploy()}
          >
            {busy
              ? t('quiz.deploying')
              : t(targetCount === 1 ? 'quiz.deployCount.one' : 'quiz.deployCount', { count: targetCount })}
          </button>
        </aside>
      </div>
    </div>
  );
}

interface QuestionEditorProps {
  question: QuizQuestion;
  image?: string;
  setQuestion(change: (question: QuizQuestion) => QuizQuestion): void;
  attachImage(): void;
  t: T;
}

function QuestionEditor({ question, image, setQuestion, attachImage, t }: QuestionEditorProps) {
  const set = (change: Partial<QuizQuestion>) => setQuestion((q) => ({ ...q, ...change }));
  const solutionInput = (kind: QuestionKind) => {
    if (kind === 'ox') {
      return (
        <div style={{ display: 'flex', gap: 8 }}>
          {(['O', 'X'] as const).map((value) => (
            <button
              key={value}
              type="button"
              data-testid={`quiz-solution-${value}`}
              aria-pressed={question.solution === value}
              onClick={() => set({ solution: value })}
              style={{ fontWeight: question.solution === value ? 700 : 400 }}
            >
              {t(value === 'O' ? 'quiz.true' : 'quiz.false')}
            </button>
          ))}
        </div>
      );
    }
    if (kind === 'number') {
      return (
        <>
          <input
            data-testid="quiz-solution"
            inputMode="decimal"
            value={question.solution ?? ''}
            maxLength={INPUT_LIMITS.numberSolution}
            onChange={(event) => acceptsNumberTyping(event.target.value) && set({ solution: event.target.value })}
          />
          <label>
            {t('quiz.unit')}
            <input
              data-testid="quiz-unit"
              placeholder={t('quiz.unitPlaceholder')}
              value={question.unit ?? ''}
              maxLength={INPUT_LIMITS.unit}
              onChange={(event) => set({ unit: event.target.value })}
            />
          </label>
        </>
      );
    }
    if (kind === 'text') {
      return (
        <>
          <div>
            {t('quiz.inputStyle')}:{' '}
            <button type="button" aria-pressed={!question.multiline} onClick={() => set({ multiline: false })}>
              {t('quiz.singleLine')}
            </button>
            <button type="button" aria-pressed={!!question.multiline} onClick={() => set({ multiline: true })}>
              {t('quiz.multipleLines')}
            </button>
          </div>
          <textarea
            data-testid="quiz-solution"
            rows={question.multiline ? 3 : 1}
            value={question.solution ?? ''}
            maxLength={INPUT_LIMITS.textSolution}
            onChange={(event) => set({ solution: event.target.value })}
          />
        </>
      );
    }
    return null;
  };
  return (
    <section data-testid="quiz-question-editor" style={{ ...panel, flex: 1 }}>
      <div style={{ display: 'flex', gap: 6, marginBottom: 8 }}>
        {QUESTION_KINDS.map((kind) => (
          <button
            key={kind}
            type="button"
            data-testid={`quiz-kind-${kind}`}
            aria-pressed={question.kind === kind}
            onClick={() => setQuestion((q) => changeKind(q, kind))}
            style={{ fontWeight: question.kind === kind ? 700 : 400 }}
          >
            {t(`quiz.kind.${kind}`)}
          </button>
        ))}
      </div>
      <label style={{ display: 'block' }}>
        {t('quiz.promptLabel')}
        <textarea
          data-testid="quiz-prompt"
          placeholder={t('quiz.promptPlaceholder')}
          value={question.prompt}
          maxLength={INPUT_LIMITS.prompt}
          onChange={(event) => set({ prompt: event.target.value })}
          style={{ display: 'block', width: '100%' }}
        />
      </label>
      <div style={{ margin: '8px 0' }}>
        {image && (
          <img data-testid="quiz-editor-image" src={image} alt={t('quiz.attachedImage')} style={{ maxWidth: 240 }} />
        )}
        <button type="button" data-testid="quiz-attach-image" onClick={attachImage}>
          {t(image ? 'quiz.changeImage' : 'quiz.addImage')}
        </button>
        {image && (
          <button type="button" onClick={() => setQuestion((q) => ({ ...q, imageId: undefined }))}>
            {t('quiz.deleteImage')}
          </button>
        )}
      </div>
      {question.kind === 'choice' && (
        <div>
          <div>{t('quiz.choicesLabel')}</div>
          {question.options.map((option, index) => (
            <div key={option.id} style={{ display: 'flex', gap: 6, alignItems: 'center' }}>
              <input
                type="radio"
                data-testid={`quiz-correct-${index + 1}`}
                aria-label={t('quiz.correctAnswer')}
                checked={question.solution === option.id}
                onChange={() => set({ solution: option.id })}
              />
              <input
                data-testid={`quiz-option-${index + 1}`}
                placeholder={t('quiz.optionNumber', { number: index + 1 })}
                value={option.text}
                maxLength={INPUT_LIMITS.option}
                onChange={(event) =>
                  setQuestion((q) => ({
                    ...q,
                    options: q.options.map((o) => (o.id === option.id ? { ...o, text: event.target.value } : o)),
                  }))
                }
              />
              {question.options.length > MIN_OPTIONS && (
                <button
                  type="button"
                  aria-label={t('quiz.delete')}
                  onClick={() => setQuestion((q) => removeOption(q, option.id))}
                >
                  ×
                </button>
              )}
            </div>
          ))}
          {question.options.length < QUIZ_LIMITS.options && (
            <button type="button" data-testid="quiz-add-option" onClick={() => setQuestion((q) => addOption(q))}>
              {t('quiz.addOption')}
            </button>
          )}
        </div>
      )}
      {question.kind !== 'choice' && (
        <div style={{ marginTop: 8 }}>
          <div>{t('quiz.correctAnswer')}</div>
          {solutionInput(question.kind)}
        </div>
      )}
      <label style={{ display: 'block', marginTop: 8 }}>
        {t('quiz.explanation')}
        <textarea
          value={question.explanation ?? ''}
          maxLength={INPUT_LIMITS.explanation}
          onChange={(event) => set({ explanation: event.target.value })}
          style={{ display: 'block', width: '100%' }}
        />
      </label>
    </section>
  );
}
