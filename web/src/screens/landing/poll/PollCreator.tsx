// The teacher's poll creator: title, description, two to six options (typed, or students picked from the class),
// the rules, and start or preview once every option has a title and every picture address is https.
import { useState, type CSSProperties } from 'react';
import {
  addedOption,
  configProblem,
  newPollConfig,
  POLL_LIMITS,
  stepDuration,
  trimmedConfig,
  type PollConfig,
  type PollOption,
} from '../../../services/poll/model';
import { candidateStudents, studentOption } from './pollScreenModel';

type T = (key: string, ...args: unknown[]) => string;

export interface PollCreatorProps {
  clients: Record<string, Record<string, unknown>> | undefined;
  connected: boolean;
  busy: boolean;
  error: string | null;
  locale: string;
  webOrigin: string | null;
  now(): number;
  confirm(title: string, message: string): Promise<boolean>;
  onStart(config: PollConfig): void;
  onPreview(config: PollConfig): void;
  onClose(): void;
  colors: { surface: string; border: string; text: string; textSecondary: string; primary: string; error: string };
  t: T;
}

export function PollCreator(props: PollCreatorProps) {
  const { t, colors } = props;
  const [config, setConfig] = useState<PollConfig>(newPollConfig);
  const [pictureOpen, setPictureOpen] = useState<Record<string, boolean>>({});
  const [pickingFor, setPickingFor] = useState<string | null>(null);
  const [chosen, setChosen] = useState<Record<string, string>>({}); // option id -> student id
  const [filter, setFilter] = useState('');

  const set = (patch: Partial<PollConfig>) => setConfig((current) => ({ ...current, ...patch }));
  const setOption = (id: string, patch: Partial<PollOption>) =>
    setConfig((current) => ({
      ...current,
      options: current.options.map((option) => (option.id === id ? { ...option, ...patch } : option)),
    }));
  const removeOption = (id: string) => {
    setConfig((current) => ({ ...current, options: current.options.filter((option) => option.id !== id) }));
    setChosen(({ [id]: _gone, ...rest }) => rest);
  };
  const problem = configProblem(config);
  const footer = !props.connected
    ? t('poll.connectionRequired')
    : problem
      ? t(`poll.${problem}`)
      : props.error
        ? t(props.error)
        : null;
  const ready = problem === null;
  const texts = { title: t('poll.title'), description: t('poll.defaultDescription') };
  const field: CSSProperties = {
    padding: '6px 8px',
    borderRadius: 6,
    border: `1px solid ${colors.border}`,
    background: 'transparent',
    color: colors.text,
  };
  const step = (direction: -1 | 1) => set({ durationSeconds: stepDuration(config.durationSeconds, direction) });
  const choice = <V extends string | boolean>(
    testId: string,
    label: string,
    value: V,
    items: [V, string][],
    onChange: (value: V) => void,
  ) => (
    <div style={{ display: 'flex', gap: 8, alignItems: 'center' }} data-testid={testId}>
      <span style={{ minWidth: 140 }}>{label}</span>
      {items.map(([item, key]) => (
        <button
          type="button"
          key={String(item)}
          aria-pressed={value === item}
          data-testid={`${testId}-${String(item)}`}
          onClick={() => onChange(item)}
          style={{ fontWeight: value === item ? 700 : 400 }}
        >
          {t(key)}
        </button>
      ))}
    </div>
  );
  const candidates = candidateStudents(props.clients, filter, props.locale);

  return (
    <div
      role="dialog"
      data-testid="poll-creator"
      style={{
        position: 'absolute',
        inset: 0,
        zIndex: 40,
        overflow: 'auto',
        background: colors.surface,
        color: colors.text,
        padding: 24,
        display: 'flex',
        flexDirection: 'column',
        gap: 12,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <h2 style={{ margin: 0, flex: 1 }}>{t('poll.setup.title')}</h2>
        <button
          type="button"
          data-testid="poll-reset"
          onClick={() =>
            void props.confirm(t('poll.reset'), t('poll.resetConfirm')).then((yes) => {
              if (!yes) return;
              setConfig(newPollConfig());
              setChosen({});
              setPictureOpen({});
            })
          }
        >
          {t('poll.reset')}
        </button>
        <button type="button" data-testid="poll-creator-close" onClick={props.onClose}>
          {t('poll.close')}
        </button>
      </div>
      <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
        {t('poll.titleLabel')}
        <input
          data-testid="poll-title"
          style={field}
          value={config.title}
          maxLength={POLL_LIMITS.maxTitleLength}
          placeholder={t('poll.example.title')}
          onChange={(event) => set({ title: event.target.value })}
        />
      </label>
      <label style={{ display: 'flex', flexDirection: 'column', gap: 4 }}>
        {t('poll.descriptionLabel')}
        <textarea
          data-testid="poll-description"
          style={field}
          value={config.description}
          maxLength={POLL_LIMITS.maxDescriptionLength}
          placeholder={t('poll.descriptionPlaceholder')}
          onChange={(event) => set({ description: event.target.value })}
        />
      </label>
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <strong>{t('poll.options')}</strong>
        <span data-testid="poll-option-count" style={{ color: colors.textSecondary }}>
          {config.options.length}/{POLL_LIMITS.maxOptions}
        </span>
        <span style={{ flex: 1 }} />
        <button
          type="button"
          data-testid="poll-add-option"
          disabled={config.options.length >= POLL_LIMITS.maxOptions}
          onClick={() => set({ options: [...config.options, addedOption(props.now())] })}
        >
          {t('poll.addOption')}
        </button>
      </div>
      {config.options.map((option, index) => (
        <div
          key={option.id}
          data-testid={`poll-option-${index}`}
          style={{ display: 'flex', flexDirection: 'column', gap: 6, padding: 8, border: `1px solid ${colors.border}` }}
        >
          <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <input
              data-testid={`poll-option-title-${index}`}
              aria-label={t('poll.optionLabel', { number: index + 1 })}
              placeholder={t('poll.optionLabel', { number: index + 1 })}
              style={{ ...field, flex: 1 }}
              value={option.title}
              maxLength={POLL_LIMITS.maxOptionTitleLength}
              onChange={(event) => setOption(option.id, { title: event.target.value })}
            />
            <button
              type="button"
              data-testid={`poll-option-picture-${index}`}
              title={t('poll.optionImage')}
              onClick={() => setPictureOpen((open) => ({ ...open, [option.id]: !open[option.id] }))}
            >
              {t('poll.image')}
            </button>
            <button type="button" data-testid={`poll-option-student-${index}`} onClick={() => setPickingFor(option.id)}>
              {t('poll.studentSelect')}
            </button>
            <button
              type="button"
              data-testid={`poll-option-remove-${index}`}
              title={t('poll.removeOption')}
              aria-label={t('poll.removeOption')}
              disabled={config.options.length <= POLL_LIMITS.minOptions}
              onClick={() => removeOption(option.id)}
            >
              ✕
            </button>
          </div>
          <input
            data-testid={`poll-option-description-${index}`}
            placeholder={t('poll.optionDescription')}
            style={field}
            value={option.description}
            maxLength={POLL_LIMITS.maxOptionDescriptionLength}
            onChange={(event) => setOption(option.id, { description: event.target.value })}
          />
          {pictureOpen[option.id] && (
            <input
              data-testid={`poll-option-image-${index}`}
              aria-label={t('poll.optionImageUrl')}
              placeholder={t('poll.imagePlaceholder')}
              style={field}
              value={option.imageUrl ?? ''}
              maxLength={POLL_LIMITS.maxImageUrlLength}
              onChange={(event) => setOption(option.id, { imageUrl: event.target.value })}
            />
          )}
        </div>
      ))}
      <label style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        <input
          type="checkbox"
          data-testid="poll-allow-abstain"
          checked={config.allowAbstain}
          onChange={(event) => set({ allowAbstain: event.target.checked })}
        />
        {t('poll.allowAbstain')}
      </label>
      <h3 style={{ margin: '8px 0 0' }}>{t('poll.settings')}</h3>
      {choice(
        'poll-mode',
        t('poll.votingMode'),
        config.anonymous,
        [
          [true, 'poll.anonymous'],
          [false, 'poll.named'],
        ],
        (anonymous) => set({ anonymous }),
      )}
      {choice(
        'poll-visibility',
        t('poll.visibility'),
        config.visibility,
        [
          ['live', 'poll.live'],
          ['after_close', 'poll.afterClose'],
        ],
        (visibility) => set({ visibility }),
      )}
      {choice(
        'poll-decision',
        t('poll.decision'),
        config.decision,
        [
          ['majority', 'poll.majority'],
          ['weighted_random', 'poll.random'],
        ],
        (decision) => set({ decision }),
      )}
      {config.decision === 'weighted_random' && (
        <span style={{ color: colors.textSecondary }}>{t('poll.weightedHint')}</span>
      )}
      <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
        <span style={{ minWidth: 140 }}>{t('poll.timeLimit')}</span>
        <button
          type="button"
          data-testid="poll-time-minus"
          aria-label={t('poll.decreaseTime')}
          disabled={config.durationSeconds <= 0}
          onClick={() => step(-1)}
        >
          −
        </button>
        <span data-testid="poll-time" data-seconds={config.durationSeconds}>
          {config.durationSeconds === 0 ? t('poll.unlimited') : t('poll.seconds', { count: config.durationSeconds })}
        </span>
        <button
          type="button"
          data-testid="poll-time-plus"
          aria-label={t('poll.increaseTime')}
          disabled={config.durationSeconds >= POLL_LIMITS.maxDurationSeconds}
          onClick={() => step(1)}
        >
          +
        </button>
      </div>
      {(
        [
          ['allowChange', 'poll.allowChange'],
          ['autoClose', 'poll.autoClose'],
        ] as const
      ).map(([key, label]) => (
        <label key={key} style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
          <input
            type="checkbox"
            data-testid={`poll-${key}`}
            checked={config[key]}
            onChange={(event) => set({ [key]: event.target.checked })}
          />
          {t(label)}
        </label>
      ))}
      <div style={{ display: 'flex', gap: 8, alignItems: 'center', marginTop: 8 }}>
        <span data-testid="poll-creator-footer" style={{ flex: 1, color: colors.error }}>
          {footer ?? ''}
        </span>
        <button
          type="button"
          data-testid="poll-preview"
          disabled={!ready}
          onClick={() => props.onPreview(trimmedConfig(config, texts))}
        >
          {t('poll.preview')}
        </button>
        <button
          type="button"
          data-testid="poll-start"
          disabled={!ready || !props.connected || props.busy}
          onClick={() => props.onStart(trimmedConfig(config, texts))}
        >
          {t(props.busy ? 'poll.starting' : 'poll.start')}
        </button>
      </div>
      {pickingFor !== null && (
        <div
          role="dialog"
          data-testid="poll-student-picker"
          style={{
            position: 'fixed',
            inset: '10%',
            zIndex: 41,
            background: colors.surface,
            border: `1px solid ${colors.border}`,
            padding: 16,
            overflow: 'auto',
          }}
        >
          <div style={{ display: 'flex', gap: 8, alignItems: 'center' }}>
            <strong style={{ flex: 1 }}>{t('poll.studentCandidate')}</strong>
            <button type="button" data-testid="poll-student-picker-close" onClick={() => setPickingFor(null)}>
              {t('poll.studentPickerClose')}
            </button>
          </div>
          <input
            data-testid="poll-student-search"
            placeholder={t('poll.studentSearch')}
            style={{ ...field, width: '100%', margin: '8px 0' }}
            value={filter}
            onChange={(event) => setFilter(event.target.value)}
          />
          {candidates.length === 0 && <p>{t(filter.trim() ? 'poll.studentSearchEmpty' : 'poll.studentsEmpty')}</p>}
          {candidates.map((student) => {
            const elsewhere = Object.entries(chosen).some(
              ([optionId, id]) => id === student.id && optionId !== pickingFor,
            );
            return (
              <button
                type="button"
                key={student.id}
                data-testid={`poll-student-${student.id}`}
                disabled={elsewhere}
                style={{ display: 'block', width: '100%', textAlign: 'left', padding: 6 }}
                onClick={() => {
                  setOption(pickingFor, { imageUrl: undefined, ...studentOption(student, props.webOrigin, t) });
                  setChosen((current) => ({ ...current, [pickingFor]: student.id }));
                  setPickingFor(null);
                }}
              >
                {student.name}
                {elsewhere ? ` · ${t('poll.studentRegistered')}` : ''}
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
