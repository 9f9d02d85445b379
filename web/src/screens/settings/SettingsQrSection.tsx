// The teacher's unlock QR for the class's settings lock: issued on demand, its short code beside it, a countdown of
// its three minutes and, every third second, the service's word on its uses and whether it still works.
import { useEffect, useState } from 'react';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { realTimers, type Timers } from '../../services/http/timers';
import { appAlert } from '../../ui/appAlert';
import { QrCode } from '../../ui/QrCode';
import {
  issueSettingsQr,
  qrPayload,
  qrStatusLine,
  qrStatusOf,
  secondsUntil,
  type IssuedQr,
  type LockSchool,
  type QrDeps,
} from './settingsLock';

const STATUS_POLL_EVERY_S = 3;

export function SettingsQrSection({
  deps,
  school,
  timers = realTimers,
}: {
  deps: QrDeps;
  school: LockSchool;
  timers?: Timers;
}) {
  const theme = useHalvTheme();
  const [qr, setQr] = useState<IssuedQr | null>(null);
  const [busy, setBusy] = useState(false);
  const [left, setLeft] = useState(0);
  const [status, setStatus] = useState({ uses: 0, active: true });

  useEffect(() => {
    if (!qr) return;
    let ticks = 0;
    let stopped = false;
    let handle: unknown = null;
    const tick = () => {
      const seconds = secondsUntil(qr.expiresAt, timers.now());
      setLeft(seconds);
      ticks += 1;
      if (seconds > 0 && ticks % STATUS_POLL_EVERY_S === 0) {
        void deps
          .status()
          .then((reply) => {
            const known = qrStatusOf(reply);
            if (known && !stopped) setStatus(known);
          })
          .catch(() => undefined);
      }
      if (seconds > 0) handle = timers.setTimeout(tick, 1000);
    };
    setLeft(secondsUntil(qr.expiresAt, timers.now()));
    handle = timers.setTimeout(tick, 1000);
    return () => {
      stopped = true;
      timers.clearTimeout(handle);
    };
  }, [qr, deps, timers]);

  const issue = async () => {
    if (busy) return;
    setBusy(true);
    const outcome = await issueSettingsQr(deps, school);
    setBusy(false);
    if (!outcome.ok) {
      appAlert.alert(outcome.title, outcome.message);
      return;
    }
    setStatus({ uses: outcome.qr.uses, active: true });
    setQr(outcome.qr);
  };

  return (
    <section data-testid="settings-qr" style={{ display: 'flex', flexDirection: 'column', gap: 8 }}>
      <h3 style={{ margin: 0 }}>보안 QR 발급</h3>
      <div style={{ color: theme.colors.textSecondary }}>
        한 번 발급하면 반 전체가 스캔할 수 있고, 3분 뒤 자동으로 만료됩니다
      </div>
      {qr && (
        <div style={{ display: 'flex', gap: 16, alignItems: 'center' }}>
          <QrCode value={qrPayload(qr, school.schoolName)} size={160} level="M" />
          <div style={{ display: 'flex', flexDirection: 'column', gap: 6 }}>
            <div data-testid="settings-qr-code" style={{ fontSize: 20, fontWeight: 700, letterSpacing: 2 }}>
              코드: {qr.shortCode}
            </div>
            <div data-testid="settings-qr-status">{qrStatusLine(left, status.uses, status.active)}</div>
          </div>
        </div>
      )}
      <div>
        <button type="button" data-testid="settings-qr-issue" disabled={busy} onClick={() => void issue()}>
          {qr ? '재발급' : '발급'}
        </button>
      </div>
    </section>
  );
}
