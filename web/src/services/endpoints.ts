// The addresses of the outside services, read once per page. This module is the one place on the web side that
// reads the address variables; every other module takes its addresses from here.
//
// Each address is the shell's environment variable when it is set to a valid http(s) URL, else the built-in host
// from service-hosts.json, the build setting that also feeds the native side's host table.
import builtInHosts from '../../service-hosts.json';
import { invoke } from './bridge/invoke';
import { isOrvel } from './bridge/platform';

const INGEST_PATH = '/api/v1/admin/monitoring/ingest';

const ENDPOINT_VARIABLES = {
  service: 'TOVANTA_SERVICE_URL',
  account: 'TOVANTA_ACCOUNT_URL',
  schoolInfo: 'TOVANTA_SCHOOL_INFO_URL',
  release: 'TOVANTA_RELEASE_URL',
} as const;

export interface ServiceEndpoints {
  serviceUrl: string; // base address of the classroom service, without a trailing "/"
  accountUrl: string;
  schoolInfoUrl: string;
  releaseUrl: string; // release host: release notes
  ingestUrl: string; // telemetry ingest
}

const https = (host: string) => `https://${host}`;

function usableUrl(text: string | null | undefined): string | null {
  const trimmed = (text ?? '').trim();
  if (!trimmed) return null;
  try {
    const url = new URL(trimmed);
    if (url.protocol !== 'http:' && url.protocol !== 'https:') return null;
    return trimmed.replace(/\/+$/, '');
  } catch {
    return null;
  }
}

export function ingestUrlFor(
  serviceUrl: string,
  buildSetting = import.meta.env.VORDA_APP_MONITORING_INGEST_URL,
): string {
  const configured = (buildSetting ?? '').trim();
  return configured || new URL(serviceUrl).origin + INGEST_PATH;
}

export function builtInEndpoints(): ServiceEndpoints {
  const serviceUrl = https(builtInHosts.service);
  return {
    serviceUrl,
    accountUrl: https(builtInHosts.account),
    schoolInfoUrl: https(builtInHosts.school_info),
    releaseUrl: https(builtInHosts.release),
    ingestUrl: ingestUrlFor(serviceUrl),
  };
}

async function readVariable(name: string): Promise<string | null> {
  if (!isOrvel()) return null;
  try {
    const value = await invoke<string | null>('get_env_var', { name });
    const url = usableUrl(value);
    if (value && !url) console.warn(`[ServiceEndpoints] ${name} is not an http(s) URL; using the built-in address`);
    return url;
  } catch (error) {
    console.warn(`[ServiceEndpoints] Failed to read ${name}:`, error);
    return null;
  }
}

async function readEndpoints(): Promise<ServiceEndpoints> {
  const defaults = builtInEndpoints();
  const [service, account, schoolInfo, release] = await Promise.all([
    readVariable(ENDPOINT_VARIABLES.service),
    readVariable(ENDPOINT_VARIABLES.account),
    readVariable(ENDPOINT_VARIABLES.schoolInfo),
    readVariable(ENDPOINT_VARIABLES.release),
  ]);
  const serviceUrl = service ?? defaults.serviceUrl;
  return {
    serviceUrl,
    accountUrl: account ?? defaults.accountUrl,
    schoolInfoUrl: schoolInfo ?? defaults.schoolInfoUrl,
    releaseUrl: release ?? defaults.releaseUrl,
    ingestUrl: ingestUrlFor(serviceUrl),
  };
}

let loading: Promise<ServiceEndpoints> | null = null;
let loaded: ServiceEndpoints | null = null;

// Reads the variables on the first call; later calls share that result.
export function loadServiceEndpoints(): Promise<ServiceEndpoints> {
  loading ??= readEndpoints().then((endpoints) => (loaded = endpoints));
  return loading;
}

// Synchronous: the addresses once loaded, the built-in ones before.
export function currentServiceEndpoints(): ServiceEndpoints {
  return loaded ?? builtInEndpoints();
}

/** @internal For tests: a fresh page. */
export function resetServiceEndpointsForTests(): void {
  loading = null;
  loaded = null;
}
