// Cancelling a running send: the first reason wins and every pending race rejects at once.

export class TransferCancelledError extends Error {
  constructor(readonly reason: string) {
    super(`File transfer cancelled: ${reason}`);
    this.name = 'TransferCancelledError';
  }
}

export class CancellationToken {
  private error: TransferCancelledError | null = null;
  private readonly wakers = new Set<(error: TransferCancelledError) => void>();

  get cancelled(): boolean {
    return this.error !== null;
  }

  cancel(reason: string): void {
    if (this.error) return;
    this.error = new TransferCancelledError(reason);
    for (const wake of [...this.wakers]) wake(this.error);
    this.wakers.clear();
  }

  throwIfCancelled(): void {
    if (this.error) throw this.error;
  }

  /** `work` unless the token is cancelled first. */
  race<T>(work: Promise<T>): Promise<T> {
    if (this.error) {
      work.catch(() => undefined);
      return Promise.reject(this.error);
    }
    return new Promise<T>((resolve, reject) => {
      const wake = (error: TransferCancelledError) => reject(error);
      this.wakers.add(wake);
      work.then(
        (value) => {
          this.wakers.delete(wake);
          resolve(value);
        },
        (error: unknown) => {
          this.wakers.delete(wake);
          reject(error);
        },
      );
    });
  }
}
