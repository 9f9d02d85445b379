// The editor's picture: a PNG or JPEG of at most 10 MiB, scaled to fit 960 × 720 (never enlarged) on white and
// stored as a JPEG data address, at quality 0.7 or, when that is too big for a quiz picture, 0.4. Failures come out
// as catalogue keys.
import { QUIZ_LIMITS } from '../../../services/quiz';

const quizError = (key: string): Error => new Error(key);

export const MAX_INPUT_BYTES = 10 * 1024 * 1024;
export const FIT = { width: 960, height: 720 } as const;
export const QUALITIES = [0.7, 0.4] as const;
export const IMAGE_ACCEPT = 'image/png,image/jpeg';

export interface PickedFile {
  name: string;
  size: number;
  read(): Promise<Uint8Array>;
}

export interface DecodedImage {
  width: number;
  height: number;
}

export interface ImagePickerDeps<I extends DecodedImage = DecodedImage> {
  /** The open-file prompt; null when cancelled. */
  pickFile(): Promise<PickedFile | null>;
  /** Throws when the bytes are no readable picture. */
  decode(bytes: Uint8Array, name: string): Promise<I>;
  /** Draws the picture at that size on white; the encoder of the drawing, or null without a drawing surface. */
  render(image: I, width: number, height: number): ((quality: number) => string) | null;
}

/** The size the picture is drawn at: fitted inside the box, never enlarged, at least 1 × 1. */
export function fittedSize(width: number, height: number): { width: number; height: number } {
  const scale = Math.min(1, FIT.width / width, FIT.height / height);
  return { width: Math.max(1, Math.round(width * scale)), height: Math.max(1, Math.round(height * scale)) };
}

/** The bytes a Base64 data address holds. */
export function dataUrlBytes(dataUrl: string): number {
  const base64 = dataUrl.slice(dataUrl.indexOf(',') + 1);
  const padding = base64.endsWith('==') ? 2 : base64.endsWith('=') ? 1 : 0;
  return Math.floor((3 * base64.length) / 4) - padding;
}

/** The chosen picture as a JPEG data address, or null when the prompt was cancelled. */
export async function pickQuizImage<I extends DecodedImage>(deps: ImagePickerDeps<I>): Promise<string | null> {
  const file = await deps.pickFile();
  if (!file) return null;
  if (file.size > MAX_INPUT_BYTES) throw quizError('quiz.error.imageInputSize');
  let image: I;
  try {
    const bytes = await file.read();
    if (bytes.length > MAX_INPUT_BYTES) throw quizError('quiz.error.imageInputSize');
    image = await deps.decode(bytes, file.name);
  } catch (error) {
    if (error instanceof Error && error.message === 'quiz.error.imageInputSize') throw error;
    throw quizError('quiz.error.imageRead');
  }
  if (!(image.width > 0 && image.height > 0)) throw quizError('quiz.error.imageRead');
  const size = fittedSize(image.width, image.height);
  const encode = deps.render(image, size.width, size.height);
  if (!encode) throw quizError('quiz.error.imageConvert');
  for (const quality of QUALITIES) {
    const dataUrl = encode(quality);
    if (dataUrlBytes(dataUrl) <= QUIZ_LIMITS.imageBytes) return dataUrl;
  }
  throw quizError('quiz.error.imageSmaller');
}
