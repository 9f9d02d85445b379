// The teacher's whiteboards on the account tab: the school's enrolled devices, an approval code to enrol another,
// connecting a device to this teacher (a device another teacher holds is taken over only when the teacher agrees)
// and revoking one. A revoked device is shown but offers neither action.
import { useCallback, useEffect, useState } from 'react';
import { useLocale } from '../../../providers/LocaleProvider';
import { useHalvTheme } from '../../../providers/ThemeProvider';
import { appAlert } from '../../../ui/appAlert';
import type { TeacherSessionResult, WhiteboardGrant } from '../../../services/whiteboard/whiteboardDeviceService';

export interface WhiteboardSectionDeps {
  listDevices(): Promise<WhiteboardGrant[]>;
  issueApprovalCode(): Promise<unknown>;
  activate(deviceId: string, forceTakeover: boolean): Promise<TeacherSessionResult>;
  revoke(grantId: string): Promise<void>;
}

export const WHITEBOARD_TEXTS = {
  title: '전자칠판 기기 관리',
  listFailed: '등록된 전자칠판을 불러오지 못했습니다.',
  codeFailed: '승인 코드를 발급하지 못했습니다. 학교 정보를 확인해 주세요.',
  takeoverTitle: '전자칠판 교사 전환',
  takeoverMessage: '다른 교사가 이 전자칠판을 사용 중입니다. 현재 교사로 인수하시겠습니까?',
  connectFailed: '전자칠판을 현재 교사 콘솔로 연결하지 못했습니다.',
  revokeFailed: '전자칠판 등록을 해제하지 못했습니다.',
  issue: '승인 코드 발급',
  connect: '연결',
  revoke: '등록 해제',
} as const;

/** The code and its expiry from the service's reply, wherever it put them. */
export function approvalCodeOf(reply: unknown): { code: string; expiresAt: string | null } | null {
  const record = (value: unknown) =>
    typeof value === 'object' && value !== null ? (value as Record<string, unknown>) : null;
  const outer = record(reply);
  const inner = record(outer?.data) ?? outer;
  const code = inner?.code ?? inner?.approvalCode;
  if (typeof code !== 'string' && typeof code !== 'number') return null;
  const expires = inner?.expiresAt ?? inner?.expires_at;
  return { code: String(code), expiresAt: typeof expires === 'string' ? expires : null };
}

/**
 * Connects a device to this teacher: a conflict asks for a takeover and tries again with it. Resolves with whether
 * the device is now this teacher's; every other outcome has been told to the teacher.
 */
export async function connectWhiteboard(
  deps: Pick<WhiteboardSectionDeps, 'activate'>,
  deviceId: string,
  ui: { confirm(title: string, message: string): Promise<boolean>; fail(message: string): void },
): Promise<boolean> {
  try {
    let result = await deps.activate(deviceId, false);
    if (result.status === 'conflict') {
      if (!(await ui.confirm(WHITEBOARD_TEXTS.takeoverTitle, WHITEBOARD_TEXTS.takeoverMessage))) return false;
      result = await deps.activate(deviceId, true);
    }
    if (result.status === 'activated') return true;
  } catch {
    // told below
  }
  ui.fail(WHITEBOARD_TEXTS.connectFailed);
  return false;
}

const deviceName = (device: WhiteboardGrant) =>
  typeof device.displayName === 'string' && device.displayName ? device.displayName : device.deviceId;

export function WhiteboardSection({ deps }: { deps: WhiteboardSectionDeps }) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const [devices, setDevices] = useState<WhiteboardGrant[]>([]);
  const [code, setCode] = useState<{ code: string; expiresAt: string | null } | null>(null);

  const reload = useCallback(async () => {
    try {
      setDevices(await deps.listDevices());
    } catch {
      appAlert.alert(t('common.error'), WHITEBOARD_TEXTS.listFailed);
    }
  }, [deps, t]);
  useEffect(() => void reload(), [reload]);

  const issue = async () => {
    try {
      const issued = approvalCodeOf(await deps.issueApprovalCode());
      if (!issued) throw new Error('no code');
      setCode(issued);
    } catch {
      appAlert.alert(t('common.error'), WHITEBOARD_TEXTS.codeFailed);
    }
  };

  const connect = async (device: WhiteboardGrant) => {
    const done = await connectWhiteboard(deps, device.deviceId, {
      confirm: (title, text) => appAlert.confirm(title, text),
      fail: (text) => appAlert.alert(t('common.error'), text),
    });
    if (done) {
      appAlert.alert(t('common.success'), deviceName(device));
      await reload();
    }
  };

  const revoke = async (device: WhiteboardGrant) => {
    try {
      await deps.revoke(String(device.id));
      await reload();
    } catch {
      appAlert.alert(t('common.error'), WHITEBOARD_TEXTS.revokeFailed);
    }
  };

  return (
    <section
      data-testid="settings-whiteboards"
      style={{ padding: '12px 0', borderBottom: `1px solid ${theme.colors.border}`, display: 'grid', gap: 8 }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 8 }}>
        <strong style={{ flex: 1 }}>{WHITEBOARD_TEXTS.title}</strong>
        <button type="button" data-testid="whiteboard-issue-code" onClick={() => void issue()}>
          {WHITEBOARD_TEXTS.issue}
        </button>
      </div>
      {code && (
        <div data-testid="whiteboard-approval-code">
          <span data-testid="whiteboard-approval-code-value" style={{ fontFamily: 'monospace', fontSize: 18 }}>
            {code.code}
          </span>
          {code.expiresAt && (
            <span data-testid="whiteboard-approval-code-expiry">
              {' '}
              · {t('common.validUntil', { date: new Date(code.expiresAt).toLocaleString() })}
            </span>
          )}
        </div>
      )}
      {devices.map((device) => {
        const revoked = !!device.revokedAt;
        return (
          <div
            key={String(device.id)}
            data-testid={`whiteboard-device-${String(device.id)}`}
            data-device-id={device.deviceId}
            data-revoked={revoked ? 'true' : 'false'}
            style={{ display: 'flex', gap: 8, alignItems: 'center', opacity: revoked ? 0.5 : 1 }}
          >
            <span style={{ flex: 1 }}>{deviceName(device)}</span>
            {!revoked && (
              <>
                <button
                  type="button"
                  data-testid={`whiteboard-connect-${String(device.id)}`}
                  onClick={() => void connect(device)}
                >
                  {WHITEBOARD_TEXTS.connect}
                </button>
                <button
                  type="button"
                  data-testid={`whiteboard-revoke-${String(device.id)}`}
                  onClick={() => void revoke(device)}
                >
                  {WHITEBOARD_TEXTS.revoke}
                </button>
              </>
            )}
          </div>
        );
      })}
    </section>
  );
}
