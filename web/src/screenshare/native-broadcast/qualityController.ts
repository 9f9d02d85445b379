// The quality of the teacher's native broadcast: a stored network profile and a quality mode, resolved into a preset
// from the number of students (or the native side's own choice while its statistics are fresh), applied to the
// native session and to the browser encoder's bitrate. Page thread; time injected.
import type { Timers } from '../../services/http/timers';
import { selectionForQualityMode, type NetworkSelection } from '../../services/network/classroomNetworkBudget';
import type { QualityPreset } from './normalize';

export type NetworkProfile = 'auto' | 'performance' | 'balanced' | 'quality';
export type QualityMode = QualityPreset;

export const QUALITY_REFRESH_DELAY_MS = 3_000;
export const QUALITY_BITRATES: Record<QualityMode, number> = {
  low: 5_500_000,
  medium: 7_000_000,
  auto: 7_000_000,
  high: 8_500_000,
};

const PROFILE_MODES: Partial<Record<NetworkProfile, QualityMode>> = {
  performance: 'low',
  balanced: 'medium',
  quality: 'high',
};

const asProfile = (value: unknown): NetworkProfile =>
  value === 'performance' || value === 'balanced' || value === 'quality' ? value : 'auto';

// The preset for a number of direct targets when nothing else decides.
export function presetForTargets(count: number): 'low' | 'medium' | 'high' {
  if (count >= 5) return 'low';
  if (count >= 2) return 'medium';
  return 'high';
}

export interface QualityDeps {
  timers: Timers;
  nativeEnabled(): boolean;
  sessionId(): string | null;
  directTargetCount(): number;
  // The native side's own preset while its statistics are fresh, else the fallback.
  resolveAutoModeFromStats(fallback: 'low' | 'medium' | 'high'): 'low' | 'medium' | 'high';
  setQualityPreset(sessionId: string, preset: QualityPreset): Promise<unknown>;
  // The encoder of a presented stream follows the bitrate.
  applyBitrate(bitrateBps: number): void;
  readPersistedNetworkProfile(): Promise<unknown>;
  setNetworkSelection(selection: NetworkSelection): void;
  loadReceivePreferences(): void;
}

export class OrvelTeacherSendQualityController {
  private networkProfile: NetworkProfile = 'auto';
  private qualityMode: QualityMode = 'auto';
  private refreshHandle: unknown = null;
  // The preset last handed to the native broadcast, so that a re-apply that changes nothing costs nothing.
  private appliedMode: QualityMode | null = null;

  constructor(private readonly deps: QualityDeps) {}

  async loadPersistedNetworkProfile(): Promise<NetworkProfile> {
    let profile: NetworkProfile = 'auto';
    try {
      profile = asProfile(await this.deps.readPersistedNetworkProfile());
    } catch (error) {
      console.warn('[OrvelWebRTCService] Failed to read the stored network profile', error);
    }
    this.networkProfile = profile;
    this.deps.setNetworkSelection(selectionForQualityMode(profile));
    this.deps.loadReceivePreferences();
    return profile;
  }

  getQualityMode = () => this.qualityMode;
  getNetworkProfile = () => this.networkProfile;
  isAutoQualityEnabled = () => this.qualityMode === 'auto';
  getEffectiveQualityMode = () => this.resolveQualityMode();
  getBitrateForMode = (mode: QualityMode) => QUALITY_BITRATES[mode] ?? QUALITY_BITRATES.auto;

  resolveQualityMode(): QualityMode {
    const fixedByProfile = PROFILE_MODES[this.networkProfile];
    if (fixedByProfile) return fixedByProfile;
    if (this.qualityMode !== 'auto') return this.qualityMode;
    return this.deps.resolveAutoModeFromStats(presetForTargets(this.deps.directTargetCount()));
  }

  setNetworkProfile(profile: NetworkProfile): void {
    this.networkProfile = asProfile(profile);
    this.deps.setNetworkSelection(selectionForQualityMode(this.networkProfile));
    this.apply('network-profile');
  }

  setQualityMode(mode: QualityMode): void {
    this.qualityMode = mode in QUALITY_BITRATES ? mode : 'auto';
    this.apply('quality-mode');
  }

  // Re-applies 3 s after the last call, while the broadcast runs in auto mode.
  scheduleQualityRefresh(reason: string): void {
    if (!this.deps.nativeEnabled() || this.qualityMode !== 'auto') return;
    this.clearPendingQualityRefresh();
    this.refreshHandle = this.deps.timers.setTimeout(() => {
      this.refreshHandle = null;
      this.apply(`refresh:${reason}`);
    }, QUALITY_REFRESH_DELAY_MS);
  }

  // The room poll's re-apply: only a preset that the targets or the statistics changed goes to the broadcast.
  reapplyIfChanged(reason: string): boolean {
    if (!this.deps.nativeEnabled() || this.resolveQualityMode() === this.appliedMode) return false;
    this.apply(reason);
    return true;
  }

  clearPendingQualityRefresh(): void {
    if (this.refreshHandle !== null) this.deps.timers.clearTimeout(this.refreshHandle);
    this.refreshHandle = null;
  }

  private apply(reason: string): void {
    const sessionId = this.deps.sessionId();
    if (!this.deps.nativeEnabled() || !sessionId) return;
    const mode = this.resolveQualityMode();
    this.appliedMode = mode;
    this.deps
      .setQualityPreset(sessionId, mode)
      .catch((error) =>
        console.warn('[OrvelWebRTCService] Failed to set native broadcast quality preset:', { reason, error }),
      );
    this.deps.applyBitrate(this.getBitrateForMode(mode));
  }
}
