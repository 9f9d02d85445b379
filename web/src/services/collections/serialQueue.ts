// Runs operations one at a time in the order asked: a request made while another runs waits for it and then runs
// itself, so two quick adds both land. A failed operation does not stop the ones queued after it.
export class SerialQueue {
  private tail: Promise<unknown> = Promise.resolve();

  run<T>(operation: () => Promise<T>): Promise<T> {
    const result = this.tail.then(operation, operation);
    this.tail = result.catch(() => undefined);
    return result;
  }
}
