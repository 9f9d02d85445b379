// Files a student instance received: everything below its home in the dated received folders, and a file's digest.
import { createHash } from 'node:crypto';
import { existsSync, readdirSync, statSync } from 'node:fs';
import { join } from 'node:path';

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// Paths of the files below an instance's folder (its HOME when it has one) in "Tovanta/YYYY-MM-DD/".
export function receivedFiles(folder) {
  const home = existsSync(join(folder, 'home')) ? join(folder, 'home') : folder;
  return readdirSync(home, { recursive: true })
    .map((entry) => join(home, entry))
    .filter((path) => /Tovanta\/\d{4}-\d{2}-\d{2}\//.test(path) && statSync(path).isFile());
}
