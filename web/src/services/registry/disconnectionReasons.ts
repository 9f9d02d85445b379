// Why a connection ended, and what the user is told about it.

export const DisconnectionReason = {
  NETWORK_ERROR: 'NETWORK_ERROR',
  SERVER_SHUTDOWN: 'SERVER_SHUTDOWN',
  CLIENT_ERROR: 'CLIENT_ERROR',
  TIMEOUT: 'TIMEOUT',
  USER_INITIATED: 'USER_INITIATED',
  APP_BACKGROUND: 'APP_BACKGROUND',
  CONNECTION_ERROR: 'CONNECTION_ERROR',
  AUTH_FAILURE: 'AUTH_FAILURE',
  ROOM_OPERATION_FAILURE: 'ROOM_OPERATION_FAILURE',
  ROOM_CLOSED: 'ROOM_CLOSED',
} as const;

export type DisconnectionReason = (typeof DisconnectionReason)[keyof typeof DisconnectionReason];

type NoticeType = 'error' | 'info' | 'warning';

interface ReasonTexts {
  notice: string;
  type: NoticeType;
  description: string;
}

const APP_BACKGROUND_TEXT = '앱이 백그라운드로 전환되어 연결이 종료되었습니다.';

const REASON_TEXTS: Record<DisconnectionReason, ReasonTexts> = {
  NETWORK_ERROR: {
    notice: '네트워크 연결이 끊어졌습니다.',
    type: 'error',
    description: '네트워크 연결 문제로 인해 연결이 끊어졌습니다. 네트워크 상태를 확인해주세요.',
  },
  SERVER_SHUTDOWN: {
    notice: '서버가 종료되었습니다.',
    type: 'error',
    description: '서버 점검 중입니다. 잠시 후 다시 시도해주세요.',
  },
  CLIENT_ERROR: {
    notice: '네트워크 연결을 확인해주세요',
    type: 'error',
    description: '앱에 문제가 발생했습니다. 앱을 재시작해주세요.',
  },
  TIMEOUT: {
    notice: '서버 응답이 지연되고 있습니다. 잠시 후 다시 시도해주세요',
    type: 'error',
    description: '서버 응답 시간이 초과되었습니다. 다시 연결해주세요.',
  },
  USER_INITIATED: { notice: '연결이 종료되었습니다.', type: 'info', description: '사용자가 연결을 종료했습니다.' },
  APP_BACKGROUND: { notice: APP_BACKGROUND_TEXT, type: 'warning', description: APP_BACKGROUND_TEXT },
  CONNECTION_ERROR: {
    notice: '서버 연결에 실패했습니다.',
    type: 'error',
    description: '서버에 연결할 수 없습니다. 네트워크 상태를 확인하고 다시 시도해주세요.',
  },
  AUTH_FAILURE: {
    notice: '인증에 실패했습니다. 다시 로그인해주세요.',
    type: 'error',
    description: '인증 정보가 만료되었거나 올바르지 않습니다. 다시 로그인해주세요.',
  },
  ROOM_OPERATION_FAILURE: {
    notice: '수업 입장에 실패했습니다. 다시 시도해주세요.',
    type: 'error',
    description: '수업 생성 또는 참여에 실패했습니다. 인증 정보를 확인하고 다시 시도해주세요.',
  },
  ROOM_CLOSED: {
    notice: '수업이 종료되었습니다.',
    type: 'info',
    description: '수업이 종료되어 연결이 종료되었습니다.',
  },
};

const OTHER: ReasonTexts = {
  notice: '서버와의 연결이 끊어졌습니다.',
  type: 'error',
  description: '알 수 없는 이유로 연결이 끊어졌습니다.',
};

export const textsOf = (reason: string): ReasonTexts => REASON_TEXTS[reason as DisconnectionReason] ?? OTHER;
