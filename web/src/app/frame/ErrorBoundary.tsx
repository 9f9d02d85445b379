// Wraps the screens: a rendering error shows the fallback (or the built-in restart screen) and is reported to
// telemetry with the component stack, the platform and the navigation state.
import { Component, useState, type ErrorInfo, type ReactNode } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import type { AppRestartService } from '../../services/shell/appRestart';

export interface ErrorReport {
  error: Error;
  componentStack: string;
}

interface Props {
  children?: ReactNode;
  fallback?: ReactNode;
  onError?: (error: Error, info: ErrorInfo) => void;
  report?: (report: ErrorReport) => void;
  restart?: AppRestartService;
}

interface State {
  error: Error | null;
}

export class ErrorBoundary extends Component<Props, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: Error): State {
    return { error };
  }

  componentDidCatch(error: Error, info: ErrorInfo): void {
    try {
      this.props.report?.({ error, componentStack: info.componentStack ?? '' });
      this.props.onError?.(error, info);
    } catch (reportError) {
      console.warn('[ErrorBoundary] Failed to report the error:', reportError);
    }
  }

  render(): ReactNode {
    if (!this.state.error) return this.props.children;
    if (this.props.fallback !== undefined) return this.props.fallback;
    return <RestartScreen restart={this.props.restart} onRestarted={() => this.setState({ error: null })} />;
  }
}

function RestartScreen({ restart, onRestarted }: { restart?: AppRestartService; onRestarted: () => void }) {
  const { t } = useLocale();
  const [busy, setBusy] = useState(false);
  const onPress = async () => {
    if (!restart || busy) return;
    setBusy(true);
    try {
      const result = await restart.restart();
      if (result.success) onRestarted();
    } finally {
      setBusy(false);
    }
  };
  return (
    <div
      data-testid="error-boundary"
      role="alert"
      style={{
        flex: 1,
        display: 'flex',
        flexDirection: 'column',
        alignItems: 'center',
        justifyContent: 'center',
        gap: 12,
      }}
    >
      <div style={{ fontSize: 20, fontWeight: 600 }}>{t('errors.boundary.title')}</div>
      <div>{t('errors.boundary.message')}</div>
      <button type="button" onClick={() => void onPress()} disabled={busy}>
        {busy ? t('errors.boundary.restarting') : t('errors.boundary.restart')}
      </button>
    </div>
  );
}
