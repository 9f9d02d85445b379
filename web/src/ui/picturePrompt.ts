// A screen that asks for a picture tries the platform's picture picker first, loaded only then. This desktop shell has
// none (every pick fails), so the screen's own file prompt follows; the prompt must open while the press that asked
// still counts as the user's, which a tiny module load leaves intact.
type PickerModule = { openPicker(options?: unknown): Promise<unknown> };

export async function askForPicture(
  openFilePrompt: () => void,
  loadPicker: () => Promise<PickerModule> = () => import('./imageCropPicker'),
): Promise<void> {
  try {
    await (await loadPicker()).openPicker({ mediaType: 'photo' });
  } catch (error) {
    console.debug('[ImagePicker] No platform picker; using the file prompt:', error);
    openFilePrompt();
  }
}
