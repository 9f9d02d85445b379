// The palette choice after a first consent: one chip per palette, applied at once.
import { useLocale } from '../../providers/LocaleProvider';
import { usePalette, useHalvTheme } from '../../providers/ThemeProvider';
import { paletteList } from '../../theme/palettes';
import { TITLE_BAR_HEIGHT } from '../../ui/globalStyles';

export interface ThemeSelectionModalProps {
  visible: boolean;
  onConfirm(): void;
}

export function ThemeSelectionModal({ visible, onConfirm }: ThemeSelectionModalProps) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const { paletteId, setPaletteId } = usePalette();
  if (!visible) return null;
  const colors = theme.colors;
  return (
    <div
      style={{
        position: 'fixed',
        inset: 0,
        top: TITLE_BAR_HEIGHT,
        zIndex: 10010,
        display: 'flex',
        alignItems: 'center',
        justifyContent: 'center',
        background: colors.overlay ?? 'rgba(0,0,0,0.5)',
      }}
    >
      <div
        role="dialog"
        aria-modal="true"
        aria-labelledby="theme-selection-title"
        style={{
          width: 520,
          maxWidth: '92vw',
          padding: 24,
          borderRadius: 16,
          background: colors.surface,
          color: colors.text,
          border: `1px solid ${colors.border}`,
        }}
      >
        <h2 id="theme-selection-title" style={{ margin: '0 0 8px' }}>
          {t('themeSelection.title')}
        </h2>
        <p style={{ margin: 0, color: colors.textMuted }}>{t('themeSelection.subtitle')}</p>
        <div
          role="radiogroup"
          style={{
            display: 'grid',
            gridTemplateColumns: 'repeat(auto-fill, minmax(140px, 1fr))',
            gap: 10,
            margin: '18px 0',
          }}
        >
          {paletteList.map((entry) => (
            <button
              key={entry.id}
              type="button"
              role="radio"
              aria-checked={paletteId === entry.id}
              data-palette-chip={entry.id}
              onClick={() =>
                void setPaletteId(entry.id).catch((error: unknown) =>
                  console.error('[ThemeSelectionModal] Failed to change palette:', error),
                )
              }
              style={{
                display: 'flex',
                alignItems: 'center',
                gap: 8,
                padding: 10,
                borderRadius: 10,
                cursor: 'pointer',
                background: entry.backgroundColor,
                border: `2px solid ${paletteId === entry.id ? colors.primary : colors.border}`,
                color: entry.backgroundColor.toLowerCase() < '#8' ? '#fff' : '#111',
              }}
            >
              <span style={{ width: 14, height: 14, borderRadius: 7, background: entry.primaryColor }} />
              <span style={{ width: 14, height: 14, borderRadius: 7, background: entry.secondaryColor }} />
              <span>{t(entry.nameKey)}</span>
            </button>
          ))}
        </div>
        <div style={{ display: 'flex', justifyContent: 'flex-end' }}>
          <button
            type="button"
            data-testid="theme-confirm"
            onClick={onConfirm}
            style={{ padding: '10px 20px', borderRadius: 8, border: 'none', background: colors.primary, color: '#fff' }}
          >
            {t('themeSelection.confirm')}
          </button>
        </div>
      </div>
    </div>
  );
}
