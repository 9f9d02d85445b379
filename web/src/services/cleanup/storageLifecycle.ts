// How long each stored key lives: "persistent" keys survive everything but a full clean-up, "session" keys a room
// exit and an application start, "room" keys go at every room exit and start, "transient" ones at every start.
// Keys made per room or per transfer are matched by prefix and are all room keys.

export type StorageLifecycle = 'persistent' | 'session' | 'room' | 'transient';

export const STORAGE_LIFECYCLES: readonly StorageLifecycle[] = ['persistent', 'session', 'room', 'transient'];

export const KEYS_BY_LIFECYCLE: Readonly<Record<StorageLifecycle, readonly string[]>> = {
  persistent: [
    'accessToken',
    'refreshToken',
    'teacherEmail',
    'studentProfile',
    'deviceId',
    'browser_autologin_pin_hash',
    'browser_autologin_pin_salt',
    'browser_autologin_owner_student_id',
    'diagnostic_consent',
    'ui_scale',
    'auto_hide_enabled',
    'auto_hide_timeout_seconds',
    'monitoring_quality_preference',
    'orvel_skipped_versions',
    'orvel_auto_download',
    'orvel_auto_install',
    '@tovanta:file_base_path',
    '@tovanta_collections',
    '@tovanta_collection_folders',
    '@tovanta_collections_data_version',
  ],
  session: [
    'browser_autologin_session_pin',
    'browser_autologin_pin_attempt_tracker',
    'room_code_badge_collapsed',
    'abnormal_session',
    'reconnect_dismissed',
    'reconnect_attempting',
  ],
  // A shared classroom machine forgets the last class's transfers and offline crash reports.
  room: ['file_transfer_history', '@tovanta:file_history', 'crash_reports_offline'],
  transient: [],
};

export const ROOM_KEY_PREFIXES: readonly string[] = [
  '@tovanta_groups_',
  '@tovanta_shared_url_',
  'file_transfer_',
  'screen_share_session_',
];

// The teacher's bookmarks share the room prefix but belong to the teacher, not to the room: only a full reset
// removes them, or every class end would lose them.
export const KEPT_ROOM_PATTERN_KEYS: readonly string[] = [
  '@tovanta_shared_url_favorites',
  '@tovanta_shared_url_data_version',
];

// What a start keeps while the last room's session can still be recovered.
export const RECOVERY_KEYS: readonly string[] = ['abnormal_session', 'reconnect_dismissed', 'reconnect_attempting'];

export type CleanupKind = 'appInit' | 'roomExit' | 'all';

export const LIFECYCLES_CLEARED: Readonly<Record<CleanupKind, readonly StorageLifecycle[]>> = {
  appInit: ['room', 'transient'],
  roomExit: ['room'],
  all: STORAGE_LIFECYCLES,
};
