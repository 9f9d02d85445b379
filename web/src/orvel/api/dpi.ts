// Logical and physical positions and sizes. Physical = logical × scale, rounded half away from zero.

function toPhysicalPixels(value: number, scale: number): number {
  const scaled = value * scale;
  return Math.sign(scaled) * Math.round(Math.abs(scaled));
}

export class LogicalSize {
  readonly type = 'Logical';
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  toPhysical(scale: number): PhysicalSize {
    return new PhysicalSize(toPhysicalPixels(this.width, scale), toPhysicalPixels(this.height, scale));
  }
  toIPC(): unknown {
    return { Logical: { width: this.width, height: this.height } };
  }
}

export class PhysicalSize {
  readonly type = 'Physical';
  constructor(
    readonly width: number,
    readonly height: number,
  ) {}
  toLogical(scale: number): LogicalSize {
    return new LogicalSize(this.width / scale, this.height / scale);
  }
  toIPC(): unknown {
    return { Physical: { width: this.width, height: this.height } };
  }
}

export class LogicalPosition {
  readonly type = 'Logical';
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
  toPhysical(scale: number): PhysicalPosition {
    return new PhysicalPosition(toPhysicalPixels(this.x, scale), toPhysicalPixels(this.y, scale));
  }
  toIPC(): unknown {
    return { Logical: { x: this.x, y: this.y } };
  }
}

export class PhysicalPosition {
  readonly type = 'Physical';
  constructor(
    readonly x: number,
    readonly y: number,
  ) {}
  toLogical(scale: number): LogicalPosition {
    return new LogicalPosition(this.x / scale, this.y / scale);
  }
  toIPC(): unknown {
    return { Physical: { x: this.x, y: this.y } };
  }
}

export type Position = LogicalPosition | PhysicalPosition;
export type Size = LogicalSize | PhysicalSize;

// Plain records are accepted too: {x, y} and {width, height} with an optional `type`; without one they are physical
// pixels.
export type PositionLike = Position | { type?: 'Logical' | 'Physical'; x: number; y: number };
export type SizeLike = Size | { type?: 'Logical' | 'Physical'; width: number; height: number };

export function positionToIPC(position: PositionLike): unknown {
  if (position instanceof LogicalPosition || position instanceof PhysicalPosition) return position.toIPC();
  const kind = position.type === 'Logical' ? 'Logical' : 'Physical';
  return { [kind]: { x: position.x, y: position.y } };
}

export function sizeToIPC(size: SizeLike): unknown {
  if (size instanceof LogicalSize || size instanceof PhysicalSize) return size.toIPC();
  const kind = size.type === 'Logical' ? 'Logical' : 'Physical';
  return { [kind]: { width: size.width, height: size.height } };
}
