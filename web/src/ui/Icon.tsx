// One icon of the built icon set ("/assets/icon/<size>-<name>.svg"), drawn as a decorative picture: the control
// that holds it carries the accessible name. Only names the icon table builds type-check.
import type { CSSProperties } from 'react';
import type { ICON_SIZES } from '../../build-assets/iconTable.ts';

type Sizes = typeof ICON_SIZES;
export type IconSize = keyof Sizes;
export type IconName<S extends IconSize> = Sizes[S][number];

const iconUrl = <S extends IconSize>(size: S, name: IconName<S>): string =>
  `/assets/icon/${size}-${encodeURIComponent(name)}.svg`;

export function Icon<S extends IconSize>(props: { size: S; name: IconName<S>; shown?: number; style?: CSSProperties }) {
  const shown = props.shown ?? props.size;
  return (
    <img
      src={iconUrl(props.size, props.name)}
      alt=""
      aria-hidden="true"
      draggable={false}
      width={shown}
      height={shown}
      style={{ display: 'block', ...props.style }}
    />
  );
}
