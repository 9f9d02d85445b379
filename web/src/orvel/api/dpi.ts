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
