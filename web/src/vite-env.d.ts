/// <reference types="vite/client" />

interface ImportMetaEnv {
  readonly VORDA_APP_MONITORING_INGEST_URL?: string;
  readonly VORDA_APP_MONITORING_INGEST_ENABLED?: string;
  readonly VORDA_APP_MONITORING_SEND_IN_DEV?: string;
  readonly VORDA_APP_APP_VERSION?: string;
}

interface ImportMeta {
  readonly env: ImportMetaEnv;
}
