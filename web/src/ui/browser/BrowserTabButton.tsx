// One tab of the browser layer's tab strip, and the icon the strip and the minimized chip show for a tab.
import type { CoreTab } from '../../browser/core/browserCore';
import { HOME_TAB_ID } from '../../browser/core/browserCore';
import { BROWSER_LOGO, ellipsis } from './browserLooks';

export function TabIcon({ favicon }: { favicon?: string }) {
  return favicon ? (
    <img src={favicon} alt="" width={16} height={16} data-testid="tab-favicon" />
  ) : (
    <img src={BROWSER_LOGO} alt="" width={16} height={16} style={{ opacity: 0.5 }} />
  );
}

export function TabButton(props: {
  tab: CoreTab;
  title: string;
  favicon: string;
  active: boolean;
  text: string;
  corner: string;
  closeLabel: string;
  onPress(): void;
  onClose(): void;
}) {
  const { tab, title, active, text, corner } = props;
  const home = tab.id === HOME_TAB_ID;
  return (
    <div
      role="tab"
      aria-selected={active}
      data-testid={`browser-tab-${tab.id}`}
      onClick={props.onPress}
      onAuxClick={(event) => {
        if (event.button === 1 && !home) props.onClose();
      }}
      style={{
        position: 'relative',
        display: 'flex',
        alignItems: 'center',
        gap: 6,
        maxWidth: 170,
        padding: '6px 10px',
        borderRadius: '8px 8px 0 0',
        background: active ? `${text}30` : 'transparent',
        boxShadow: active ? undefined : `inset -1px -1px 0 ${corner}`,
        cursor: 'default',
      }}
    >
      <TabIcon favicon={props.favicon} />
      <span data-testid="tab-title" style={{ ...ellipsis, fontWeight: home ? 700 : 400 }}>
        {title}
      </span>
      {!home && (
        <button
          type="button"
          aria-label={props.closeLabel}
          data-testid="tab-close"
          onClick={(event) => {
            event.stopPropagation();
            props.onClose();
          }}
          style={{ background: 'transparent', border: 'none', color: text, padding: 0 }}
        >
          ×
        </button>
      )}
    </div>
  );
}
