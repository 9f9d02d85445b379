// What the setup overlay says: the confirmation card, the registration card and the texts of a refused code.
import type { RecoveryProof } from '../../services/deviceSetup/setupErrors';
import {
  InitialSetupApiError,
  readRecoveryCodeOutcome,
  readRecoveryRequired,
} from '../../services/deviceSetup/setupErrors';

export const SETUP_TEXTS = {
  codeLabel: '초기 설정 코드 ',
  codeHint: '길게 눌러 관리자 로그인 확인 코드 발급',
  confirmationTitle: '관리자 로그인 확인 코드',
  confirmationUse: '5분 동안 1회 사용',
  confirmationIssuing: '발급 중…',
  confirmationFailed: '발급에 실패했습니다. 코드를 다시 길게 눌러 주세요.',
  close: '닫기',
  reenrolUnknown: '기기 재등록이 필요합니다 · 관리자에게 문의하세요',
  reenrolUnknownLabel: '기기 재등록 필요',
  recoveryTitle: '기기 등록 코드',
  recoveryPlaceholder: '등록 코드',
  recoverySubmit: '등록',
  recoverySubmitting: '확인 중…',
  explainRegistrationCode: '앱이 다시 설치되어 기기 등록이 필요합니다. 학교 기기 등록 코드를 입력하세요.',
  explainOtpWithSchool:
    '앱이 다시 설치되어 기기 등록이 필요합니다. 이 기기는 학교 등록 코드로 등록할 수 없습니다. 관리자에게 임시 코드를 받아 입력하세요.',
  explainOtpWithoutSchool:
    '앱이 다시 설치되어 기기 등록이 필요합니다. 학교 기기 등록 코드를 쓰는 학교라면 로그인한 뒤 그 코드를 입력하세요. 관리자에게 받은 임시 코드는 지금 입력할 수 있습니다.',
  wrongCode: '등록 코드가 맞지 않습니다.',
  attemptsLeft: (count: number) => ` 남은 시도 ${count}회`,
  locked: '틀린 횟수가 많아 잠시 잠겼습니다.',
  lockedFor: (minutes: number) => `틀린 횟수가 많아 잠겼습니다. ${minutes}분 뒤 다시 시도하세요.`,
  stateChanged: '기기 상태가 바뀌었습니다. 코드를 다시 입력해 주세요.',
  unreachable: '서버에 연결하지 못했습니다. 잠시 뒤 다시 시도해 주세요.',
} as const;

export const RECOVERY_CODE_MAX = 20;
export const RECOVERY_CODE_MIN = 4;

export function recoveryExplanation(proof: Exclude<RecoveryProof, 'unknown'>, hasSchool: boolean): string {
  if (proof === 'registration_code') return SETUP_TEXTS.explainRegistrationCode;
  return hasSchool ? SETUP_TEXTS.explainOtpWithSchool : SETUP_TEXTS.explainOtpWithoutSchool;
}

// Whole minutes to wait, rounded up, never less than one.
export const lockMinutes = (seconds: number): number => Math.max(1, Math.ceil(seconds / 60));

export function recoveryErrorText(error: unknown): string {
  const outcome = readRecoveryCodeOutcome(error);
  if (outcome?.kind === 'invalid_code') {
    const left = outcome.attemptsRemaining;
    return SETUP_TEXTS.wrongCode + (left === null ? '' : SETUP_TEXTS.attemptsLeft(left));
  }
  if (outcome?.kind === 'locked') {
    const wait = outcome.retryAfterSeconds;
    return wait === null ? SETUP_TEXTS.locked : SETUP_TEXTS.lockedFor(lockMinutes(wait));
  }
  // The service asks for another proof, or found the device changed meanwhile.
  if (readRecoveryRequired(error) || (error instanceof InitialSetupApiError && error.status === 409)) {
    return SETUP_TEXTS.stateChanged;
  }
  return SETUP_TEXTS.unreachable;
}
