// A shell failure "message (os error N)" as an Error whose `code` is the errno name (Linux numbering), so that
// callers can tell a full disk from a refused permission. Other failures keep their text with no code.

const ERRNO_NAMES: Record<number, string> = {
  1: 'EPERM',
  2: 'ENOENT',
  5: 'EIO',
  9: 'EBADF',
  11: 'EAGAIN',
  12: 'ENOMEM',
  13: 'EACCES',
  16: 'EBUSY',
  17: 'EEXIST',
  18: 'EXDEV',
  20: 'ENOTDIR',
  21: 'EISDIR',
  22: 'EINVAL',
  24: 'EMFILE',
  26: 'ETXTBSY',
  27: 'EFBIG',
  28: 'ENOSPC',
  30: 'EROFS',
  31: 'EMLINK',
  36: 'ENAMETOOLONG',
  39: 'ENOTEMPTY',
  40: 'ELOOP',
  122: 'EDQUOT',
};

export interface ShellError extends Error {
  code?: string;
}

export function shellError(failure: unknown): ShellError {
  if (failure instanceof Error) return failure;
  const text = String(failure);
  const error: ShellError = new Error(text);
  const match = /\(os error (\d+)\)$/.exec(text);
  if (match) error.code = ERRNO_NAMES[Number(match[1])] ?? 'EUNKNOWN';
  return error;
}
