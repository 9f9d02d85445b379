// The receivers' fixed inline styles.
import type { CSSProperties } from 'react';

export const videoStyle: CSSProperties = {
  width: '100%',
  height: '100%',
  objectFit: 'contain',
  backgroundColor: '#000',
};

export const thumbnailImageStyle: CSSProperties = {
  position: 'absolute',
  inset: 0,
  width: '100%',
  height: '100%',
  objectFit: 'contain',
};

export const waitingOverlayStyle: CSSProperties = {
  position: 'absolute',
  inset: 0,
  display: 'flex',
  flexDirection: 'column',
  alignItems: 'center',
  justifyContent: 'center',
  color: '#fff',
  fontSize: 16,
  backgroundColor: 'rgba(0, 0, 0, 0.8)',
};

export const errorOverlayStyle: CSSProperties = { ...waitingOverlayStyle, color: '#ff6b6b' };

export const teacherShareErrorOverlayStyle: CSSProperties = {
  ...errorOverlayStyle,
  backgroundColor: 'rgba(0, 0, 0, 0.9)',
};

export const iconStyle: CSSProperties = { fontSize: 48, marginBottom: 16 };

export const captionStyle: CSSProperties = { fontSize: 12, color: '#aaa' };

export const containerStyle: CSSProperties = {
  position: 'relative',
  width: '100%',
  height: '100%',
  overflow: 'hidden',
};
