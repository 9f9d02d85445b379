// The poll view of teacher and students: the clock, the status line, the option cards with tallies, voters and
// marks, the student's vote and abstain, the teacher's close button, the rules sheet, and for a weighted poll the
// draw reel with confetti once per poll.
import { useEffect, useRef, useState, type CSSProperties, type ReactNode } from 'react';
import {
  drawPlan,
  reelPosition,
  singleOption,
  ticketAt,
  drawDurationMs,
  REEL,
  type DrawPlan,
} from '../../../services/poll/draw';
import { optionPicture, type PollChoice, type PollSnapshot } from '../../../services/poll/model';
import { Confetti } from '../tools/Confetti';
import { pageFrames, type FrameClock } from '../tools/frames';
import {
  canVote,
  cardLayout,
  cardScale,
  CLOCK_TICK_MS,
  isUrgent,
  markedOptions,
  messageOf,
  remainingSeconds,
  statusLine,
  teacherButton,
  voterLabel,
  votesOf,
} from './pollScreenModel';

type T = (key: string, ...args: unknown[]) => string;

// Poll ids whose draw finished here, and those whose confetti played: each happens once per poll per page.
const drawsShown = new Set<string>();
const confettiPlayed = new Set<string>();

/** The draw of a closed weighted poll won by one option; null when there is none to play. */
export function drawOf(snapshot: PollSnapshot): DrawPlan | null {
  const result = snapshot.result;
  if (snapshot.status !== 'closed' || snapshot.config.decision !== 'weighted_random') return null;
  if (result?.kind !== 'winner' || result.optionIds.length !== 1) return null;
  const winner = snapshot.config.options.findIndex((option) => option.id === result.optionIds[0]);
  if (winner < 0) return null;
  return drawPlan(
    snapshot.config.options.map((option) => votesOf(snapshot, option.id) ?? 0),
    winner,
  );
}

export interface PollResultsProps {
  snapshot: PollSnapshot;
  arrivedAt: number;
  isHost: boolean;
  busy: boolean;
  connected: boolean;
  error: string | null;
  now(): number;
  frames?: FrameClock;
  windowWidth: number;
  onRespond(choice: PollChoice): void;
  onClose(): void;
  onNew(): void;
  onHide(): void;
  colors: { surface: string; border: string; text: string; textSecondary: string; primary: string; error: string };
  t: T;
}

export function PollResults(props: PollResultsProps) {
  const { snapshot, t, colors, frames = pageFrames } = props;
  const [now, setNow] = useState(props.now);
  const [rulesOpen, setRulesOpen] = useState(false);
  const [votersOpen, setVotersOpen] = useState<Record<string, boolean>>({});
  const [failedPictures, setFailedPictures] = useState<Record<string, boolean>>({});
  const clock = useRef(props.now);
  clock.current = props.now;

  useEffect(() => {
    const handle = setInterval(() => setNow(clock.current()), CLOCK_TICK_MS);
    return () => clearInterval(handle);
  }, []);

  const plan = drawOf(snapshot);
  // A draw is over once it finished on this page; the poll's first closed snapshot starts it.
  const [, setDrawsSeen] = useState(0);
  const drawDone = plan === null || drawsShown.has(snapshot.pollId);
  const [confetti, setConfetti] = useState(false);
  const drawFinished = () => {
    if (!drawsShown.has(snapshot.pollId)) {
      drawsShown.add(snapshot.pollId);
      setDrawsSeen((n) => n + 1);
    }
    if (!confettiPlayed.has(snapshot.pollId)) {
      confettiPlayed.add(snapshot.pollId);
      setConfetti(true);
    }
  };

  const remaining = remainingSeconds(snapshot, props.arrivedAt, now);
  const urgent = isUrgent(snapshot, remaining);
  const drawPending = plan !== null && !drawDone;
  const voting = canVote(snapshot, {
    isHost: props.isHost,
    busy: props.busy,
    connected: props.connected,
    remaining,
  });
  const marked = drawPending ? null : markedOptions(snapshot);
  const layout = cardLayout(snapshot.config.options.length, props.windowWidth);
  const button = teacherButton(snapshot, props.busy, drawPending);
  const message = messageOf(props.error, props.connected, snapshot, props.isHost, t);
  const own = snapshot.ownResponse;
  const reduced = frames.reducedMotion();
  const fontScale =
    typeof document !== 'undefined'
      ? parseFloat(getComputedStyle(document.documentElement).fontSize || '16') / 16 || 1
      : 1;

  return (
    <div
      role="dialog"
      data-testid="poll-view"
      data-status={snapshot.status}
      data-poll-id={snapshot.pollId}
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
      <style>{POLL_KEYFRAMES}</style>
      <div style={{ display: 'flex', alignItems: 'center', gap: 12 }}>
        <h2 data-testid="poll-view-title" style={{ margin: 0, flex: 1 }}>
          {snapshot.config.title}
        </h2>
        {remaining !== null && (
          <span
            data-testid="poll-clock"
            data-urgent={urgent}
            style={{ color: urgent ? colors.error : colors.text, fontVariantNumeric: 'tabular-nums' }}
          >
            <span
              style={{
                display: 'inline-block',
                animation: urgent && !reduced ? 'poll-shake 200ms linear infinite' : undefined,
              }}
            >
              ⏱
            </span>{' '}
            <span
              key={remaining}
              style={{ display: 'inline-block', animation: urgent && !reduced ? 'poll-pop 200ms' : undefined }}
            >
              {snapshot.status === 'closed' ? t('poll.endedTimer') : `${remaining}s`}
            </span>
          </span>
        )}
        <button type="button" data-testid="poll-rules-open" onClick={() => setRulesOpen(true)}>
          {t('poll.showRules')}
        </button>
        <button type="button" data-testid="poll-view-close" onClick={props.onHide}>
          {t('poll.close')}
        </button>
      </div>
      {snapshot.config.description && <p style={{ margin: 0 }}>{snapshot.config.description}</p>}
      <div style={{ display: 'flex', gap: 12, alignItems: 'center', color: colors.textSecondary }}>
        <span data-testid="poll-status">{statusLine(snapshot, remaining, drawPending, t)}</span>
        <span>·</span>
        <span>{t(snapshot.config.decision === 'weighted_random' ? 'poll.weightedRandom' : 'poll.majority')}</span>
        <span>·</span>
        <span
          data-testid="poll-participation"
          data-responded={snapshot.respondedCount}
          data-participants={snapshot.participantCount}
        >
          {t('poll.participation', { count: snapshot.respondedCount, total: snapshot.participantCount })}
        </span>
      </div>
      {message && (
        <div data-testid="poll-message" style={{ color: props.error ? colors.error : colors.textSecondary }}>
          {message}
        </div>
      )}
      {plan && (
        <DrawReel
          plan={plan}
          snapshot={snapshot}
          frames={frames}
          jump={reduced || singleOption(plan) || drawDone}
          onDone={drawFinished}
          colors={colors}
        />
      )}
      <div style={{ display: 'flex', flexWrap: 'wrap', gap: 12 }}>
        {snapshot.config.options.map((option, index) => {
          const votes = votesOf(snapshot, option.id);
          const tally = snapshot.tallies?.find((entry) => entry.optionId === option.id);
          const isMarked = marked?.ids.includes(option.id) ?? false;
          const isOwn = own?.kind === 'option' && own.optionId === option.id;
          const scale = cardScale({
            compact: layout.compact,
            windowWidth: props.windowWidth,
            fontScale,
            result: isMarked && snapshot.status === 'closed',
            leadingOrOwn: snapshot.status === 'open' && (isMarked || isOwn),
          });
          const card: CSSProperties = {
            width: layout.width,
            boxSizing: 'border-box',
            border: `2px solid ${isOwn ? colors.primary : colors.border}`,
            borderRadius: 12,
            padding: 12,
            background: 'transparent',
            color: colors.text,
            textAlign: 'left',
            transform: `scale(${scale})`,
            transition: reduced ? undefined : 'transform 200ms ease',
            position: 'relative',
          };
          return (
            <div key={option.id} style={card} data-testid={`poll-card-${index}`} data-option-id={option.id}>
              <Pulse votes={votes} reduced={reduced}>
                <button
                  type="button"
                  data-testid={`poll-vote-${index}`}
                  disabled={!voting}
                  onClick={() => props.onRespond({ kind: 'option', optionId: option.id })}
                  style={{ all: 'unset', cursor: voting ? 'pointer' : 'default', display: 'block', width: '100%' }}
                >
                  {!layout.compact && (
                    <img
                      alt=""
                      src={optionPicture(snapshot.pollId, option, index, failedPictures[option.id])}
                      onError={() => setFailedPictures((failed) => ({ ...failed, [option.id]: true }))}
                      style={{ width: '100%', height: 96, objectFit: 'cover', borderRadius: 8 }}
                    />
                  )}
                  <strong style={{ display: 'block' }}>{option.title}</strong>
                  {option.description && <span style={{ color: colors.textSecondary }}>{option.description}</span>}
                </button>
                <div style={{ display: 'flex', gap: 8, marginTop: 6, alignItems: 'center' }}>
                  <span data-testid={`poll-votes-${index}`} data-votes={votes ?? ''}>
                    {votes === null
                      ? t('poll.hiddenResults')
                      : t(votes === 1 ? 'poll.voteUnitOne' : 'poll.voteUnit', { count: votes })}
                  </span>
                  {votes !== null && <VoteBubbles votes={votes} reduced={reduced} colors={colors} />}
                  {isMarked && marked && <span data-testid={`poll-mark-${index}`}>{t(marked.key)}</span>}
                  {isOwn && <span>{t('poll.myChoice')}</span>}
                </div>
                {!snapshot.config.anonymous && tally && (
                  <div>
                    <button
                      type="button"
                      data-testid={`poll-voters-toggle-${index}`}
                      onClick={() => setVotersOpen((open) => ({ ...open, [option.id]: !open[option.id] }))}
                    >
                      {t(votersOpen[option.id] ? 'poll.hideNames' : 'poll.voters')}
                    </button>
                    {votersOpen[option.id] && (
                      <div data-testid={`poll-voters-${index}`} style={{ color: colors.textSecondary }}>
                        {tally.voters && tally.voters.length > 0
                          ? tally.voters.map(voterLabel).join(' · ')
                          : t('poll.noVoters')}
                      </div>
                    )}
                  </div>
                )}
              </Pulse>
            </div>
          );
        })}
      </div>
      {!props.isHost && snapshot.config.allowAbstain && snapshot.status === 'open' && (
        <button
          type="button"
          data-testid="poll-abstain"
          disabled={!voting}
          aria-pressed={own?.kind === 'abstain'}
          onClick={() => props.onRespond({ kind: 'abstain' })}
        >
          {t(own?.kind === 'abstain' ? 'poll.abstained' : 'poll.abstain')}
        </button>
      )}
      {props.isHost && (
        <button
          type="button"
          data-testid="poll-teacher-button"
          disabled={button.disabled}
          onClick={() =>
            button.action === 'new' ? props.onNew() : button.action === 'close' ? props.onClose() : undefined
          }
        >
          {t(button.key, button.args)}
        </button>
      )}
      {rulesOpen && (
        <div
          role="dialog"
          data-testid="poll-rules"
          style={{ border: `1px solid ${colors.border}`, borderRadius: 8, padding: 12 }}
        >
          <strong>{t('poll.rules')}</strong>
          <ul>
            <li>
              {t('poll.votingMode')}: {t(snapshot.config.anonymous ? 'poll.anonymous' : 'poll.named')}
            </li>
            <li>
              {t('poll.visibility')}: {t(snapshot.config.visibility === 'live' ? 'poll.live' : 'poll.afterClose')}
            </li>
            <li>
              {t('poll.decision')}: {t(snapshot.config.decision === 'majority' ? 'poll.majority' : 'poll.random')}
            </li>
            <li>
              {t('poll.timeLimit')}:{' '}
              {snapshot.config.durationSeconds === 0
                ? t('poll.unlimited')
                : t('poll.seconds', { count: snapshot.config.durationSeconds })}
            </li>
            {(['allowChange', 'autoClose', 'allowAbstain'] as const).map((key) => (
              <li key={key}>
                {t(`poll.${key}`)}: {t(snapshot.config[key] ? 'poll.enabled' : 'poll.disabled')}
              </li>
            ))}
          </ul>
          <button type="button" onClick={() => setRulesOpen(false)}>
            {t('poll.closeRules')}
          </button>
        </div>
      )}
      {confetti && <Confetti frames={frames} onComplete={() => setConfetti(false)} />}
    </div>
  );
}

const POLL_KEYFRAMES = `
@keyframes poll-shake { 0% { transform: rotate(0) } 25% { transform: rotate(-12deg) } 75% { transform: rotate(12deg) } 100% { transform: rotate(0) } }
@keyframes poll-pop { from { transform: scale(1.4) } to { transform: scale(1) } }
@keyframes poll-pulse-a { 0% { transform: scale(1) } 40% { transform: scale(1.015) } 100% { transform: scale(1) } }
@keyframes poll-pulse-b { 0% { transform: scale(1) } 40% { transform: scale(1.015) } 100% { transform: scale(1) } }
@keyframes poll-bubble { from { transform: translateY(0); opacity: 1 } to { transform: translateY(-40px); opacity: 0 } }
`;

// A card's pulse when its votes grow: up to 1.015 in 80 ms and back in 120 ms, restarted by switching between two
// identical animations.
function Pulse({ votes, reduced, children }: { votes: number | null; reduced: boolean; children: ReactNode }) {
  const first = useRef(votes);
  const grown = votes !== null && first.current !== null && votes > first.current;
  const animation = grown && !reduced ? `poll-pulse-${votes % 2 ? 'a' : 'b'} 200ms ease-out` : undefined;
  return <div style={{ animation }}>{children}</div>;
}

// "+1" bubbles for each new vote, 80 ms apart and 1100 ms each.
function VoteBubbles({ votes, reduced, colors }: { votes: number; reduced: boolean; colors: { primary: string } }) {
  const previous = useRef(votes);
  const [bubbles, setBubbles] = useState<{ id: number; delay: number }[]>([]);
  const serial = useRef(0);
  useEffect(() => {
    const grown = votes - previous.current;
    previous.current = votes;
    if (grown <= 0 || reduced) return;
    const added = Array.from({ length: grown }, (_, k) => ({ id: ++serial.current, delay: k * 80 }));
    setBubbles((current) => [...current, ...added]);
    const handle = setTimeout(
      () => setBubbles((current) => current.filter((bubble) => !added.includes(bubble))),
      1100 + grown * 80,
    );
    return () => clearTimeout(handle);
  }, [votes, reduced]);
  return (
    <span style={{ position: 'relative' }}>
      {bubbles.map((bubble) => (
        <span
          key={bubble.id}
          style={{
            position: 'absolute',
            left: 0,
            color: colors.primary,
            animation: `poll-bubble 1100ms ${bubble.delay}ms ease-out forwards`,
          }}
        >
          +1
        </span>
      ))}
    </span>
  );
}

// The reel: fades in, waits, then spins to the winner's ticket; nine cards around the current position.
function DrawReel(props: {
  plan: DrawPlan;
  snapshot: PollSnapshot;
  frames: FrameClock;
  jump: boolean;
  onDone(): void;
  colors: { border: string; primary: string };
}) {
  const { plan, frames, jump } = props;
  const [elapsed, setElapsed] = useState(jump ? drawDurationMs : 0);
  const done = useRef(props.onDone);
  done.current = props.onDone;
  useEffect(() => {
    if (jump) {
      done.current();
      return;
    }
    const startedAt = frames.now();
    let handle: unknown = null;
    const step = () => {
      const passed = frames.now() - startedAt;
      setElapsed(passed);
      if (passed >= drawDurationMs) done.current();
      else handle = frames.request(step);
    };
    handle = frames.request(step);
    return () => frames.cancel(handle);
  }, [frames, jump]);
  const position = reelPosition(plan, elapsed);
  const centre = Math.round(position);
  const half = Math.floor(REEL.cards / 2);
  const options = props.snapshot.config.options;
  return (
    <div
      data-testid="poll-reel"
      data-position={centre}
      data-end={plan.end}
      data-option-id={options[ticketAt(plan, centre)]?.id ?? ''}
      style={{
        display: 'flex',
        gap: 8,
        justifyContent: 'center',
        opacity: Math.min(1, elapsed / REEL.fadeMs),
        overflow: 'hidden',
      }}
    >
      {Array.from({ length: REEL.cards }, (_, k) => {
        const at = centre - half + k;
        const isCentre = at === centre;
        return (
          <div
            key={k}
            style={{
              minWidth: 90,
              padding: 8,
              borderRadius: 8,
              border: `2px solid ${isCentre ? props.colors.primary : props.colors.border}`,
              transform: isCentre ? 'scale(1.05)' : undefined,
              textAlign: 'center',
            }}
          >
            {options[ticketAt(plan, at)]?.title}
          </div>
        );
      })}
    </div>
  );
}
