// The page set of the web interface: every HTML page that the build emits, keyed by its address in the embedded
// asset table. The native shell creates the first two windows itself; the web interface opens the rest.
export const pages: readonly string[] = [
  'index.html',
  'studentOverlay.html',
  'src/orvel/ui/browserWindow.html',
  'src/orvel/ui/circleMenu.html',
  'src/orvel/ui/drawingCanvas.html',
  'src/orvel/ui/drawingControl.html',
  'src/orvel/ui/drawingSettings.html',
  'src/orvel/ui/floatingBar.html',
  'src/orvel/ui/fullscreenExitConfirm.html',
  'src/orvel/ui/imageSelectMenu.html',
  'src/orvel/ui/stopwatch.html',
  'src/orvel/ui/timer.html',
  'src/orvel/ui/trash.html',
];
