// The modal alert service: one alert at a time, shown by `AlertHost`. Services and screens call it without React.
// Page thread only.

type AlertButtonStyle = 'default' | 'cancel' | 'destructive';

export interface AlertButton {
  text: string;
  style?: AlertButtonStyle;
  onPress?: () => void;
}

export interface AlertCheckbox {
  value: boolean;
  label: string;
  hint?: string;
  onChange?: (value: boolean) => void;
}

type AlertMode = 'alert' | 'confirm' | 'prompt';

export interface AlertState {
  visible: boolean;
  title: string;
  message: string;
  buttons: AlertButton[];
  onDismiss?: () => void;
  mode: AlertMode;
  backdropBlurAmount?: number;
  checkbox?: AlertCheckbox;
  dismissible?: boolean;
  promptDefaultValue?: string;
  promptPlaceholder?: string;
  promptSecureTextEntry?: boolean;
  // The prompt's answer goes through here: the input text, or null for the cancel-style button.
  resolve?: (value: string | null) => void;
}

export interface AlertOptions {
  onDismiss?: () => void;
  backdropBlurAmount?: number;
  checkbox?: AlertCheckbox;
  dismissible?: boolean;
}

export interface PromptOptions {
  cancelText?: string;
  confirmText?: string;
  confirmStyle?: AlertButtonStyle;
  defaultValue?: string;
  placeholder?: string;
  secureTextEntry?: boolean;
}

const OK = '확인';
const CANCEL = '취소';

const hidden: AlertState = { visible: false, title: '', message: '', buttons: [], mode: 'alert' };

let state: AlertState = hidden;
const listeners = new Set<() => void>();

function publish(next: AlertState): void {
  state = next;
  for (const listener of [...listeners]) listener();
}

function show(next: Omit<AlertState, 'visible'>): void {
  publish({ ...next, visible: true });
}

export const appAlert = {
  alert(title: string, message: string, buttons?: AlertButton[], options: AlertOptions = {}): void {
    show({
      title,
      message,
      buttons: buttons && buttons.length > 0 ? buttons : [{ text: OK, style: 'default' }],
      mode: 'alert',
      ...options,
    });
  },

  confirm(title: string, message: string): Promise<boolean> {
    return new Promise((resolve) => {
      show({
        title,
        message,
        mode: 'confirm',
        buttons: [
          { text: CANCEL, style: 'cancel', onPress: () => resolve(false) },
          { text: OK, style: 'default', onPress: () => resolve(true) },
        ],
      });
    });
  },

  notify(title: string, message: string): Promise<void> {
    return new Promise((resolve) => {
      show({ title, message, mode: 'alert', buttons: [{ text: OK, style: 'default', onPress: () => resolve() }] });
    });
  },

  prompt(title: string, message: string, options: PromptOptions = {}): Promise<string | null> {
    return new Promise((resolve) => {
      show({
        title,
        message,
        mode: 'prompt',
        buttons: [
          { text: options.cancelText ?? CANCEL, style: 'cancel' },
          { text: options.confirmText ?? OK, style: options.confirmStyle ?? 'default' },
        ],
        promptDefaultValue: options.defaultValue ?? '',
        promptPlaceholder: options.placeholder,
        promptSecureTextEntry: options.secureTextEntry ?? false,
        resolve,
      });
    });
  },

  isVisible: (): boolean => state.visible,

  hide(): void {
    if (state.visible) publish({ ...state, visible: false });
  },

  // For the host: runs the button's action, hides the alert and calls onDismiss. In prompt mode the answer is the
  // input text, or null for the cancel-style button.
  press(button: AlertButton, inputText = ''): void {
    const current = state;
    try {
      button.onPress?.();
    } finally {
      if (current.mode === 'prompt') current.resolve?.(button.style === 'cancel' ? null : inputText);
      appAlert.hide();
      current.onDismiss?.();
    }
  },

  // A tap outside the card: only a dismissible alert closes.
  pressBackdrop(): void {
    const current = state;
    if (!current.visible || !current.dismissible) return;
    if (current.mode === 'prompt') current.resolve?.(null);
    appAlert.hide();
    current.onDismiss?.();
  },

  getState: (): AlertState => state,

  subscribe(listener: () => void): () => void {
    listeners.add(listener);
    return () => listeners.delete(listener);
  },
};
