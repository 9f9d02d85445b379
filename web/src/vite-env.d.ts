/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VORDA_APP_MONITORING_INGEST_URL?: string;
  readonly VORDA_APP_MONITORING_INGEST_ENABLED?: string;
  readonly VORDA_APP_MONITORING_SEND_IN_DEV?: string;
  readonly VORDA_APP_APP_VERSION?: string;
  readonly VORDA_APP_NEIS_SERVICE_KEY?: string;
  readonly VORDA_APP_STUN_SERVER?: string;
  readonly VORDA_APP_BACKEND_URL?: string;
  readonly VORDA_APP_PUBLIC_STUN_HOST?: string;
  readonly VORDA_APP_TURN_SERVER?: string;
  readonly VORDA_APP_TURN_USERNAME?: string;
  readonly VORDA_APP_TURN_PASSWORD?: string;
  readonly VORDA_APP_ENABLE_NATIVE_FILE_TRANSFER_RTC?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
