// A document tab's page: a PDF in a frame or a video with controls. Local files are read whole through the shell
// and shown from an object address, which is released when the tab closes or shows another file.
import { useEffect, useState } from 'react';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { getFileSystemAdapter } from '../../services/desktop/fileSystemAdapter';
import { documentKindOf, fileUriToPath, videoMimeType } from '../../browser/collections/fileNames';

export interface DocumentViewerProps {
  uri: string;
  fileName: string;
  readFile?: (path: string) => Promise<Uint8Array>;
}

type View = { state: 'loading' } | { state: 'ready'; src: string } | { state: 'failed'; message: string };

const readThroughShell = async (path: string) => getFileSystemAdapter().readFile(path);

const messageOf = (error: unknown) => (error instanceof Error ? error.message : String(error));

export function DocumentViewer({ uri, fileName, readFile = readThroughShell }: DocumentViewerProps) {
  const theme = useHalvTheme();
  const kind = documentKindOf(fileName);
  const remote = /^https?:\/\//i.test(uri);
  const [view, setView] = useState<View>({ state: 'loading' });

  useEffect(() => {
    if (!uri || !kind) return;
    if (remote) {
      setView({ state: 'ready', src: uri });
      return;
    }
    let live = true;
    let objectUrl: string | null = null;
    setView({ state: 'loading' });
    readFile(fileUriToPath(uri)).then(
      (bytes) => {
        if (!live) return;
        const type = kind === 'pdf' ? 'application/pdf' : videoMimeType(fileName);
        objectUrl = URL.createObjectURL(new Blob([bytes as BlobPart], { type }));
        setView({ state: 'ready', src: objectUrl });
      },
      (error: unknown) => {
        if (!live) return;
        const prefix = kind === 'pdf' ? 'PDF 로드 실패: ' : '영상 로드 실패: ';
        setView({ state: 'failed', message: prefix + messageOf(error) });
      },
    );
    return () => {
      live = false;
      if (objectUrl) URL.revokeObjectURL(objectUrl);
    };
  }, [uri, fileName, kind, remote, readFile]);

  const frame = {
    width: '100%',
    height: '100%',
    display: 'flex',
    alignItems: 'center',
    justifyContent: 'center',
    color: theme.colors.text,
  } as const;

  if (!uri)
    return (
      <div style={frame} data-testid="document-viewer" role="alert">
        파일 경로가 없습니다.
      </div>
    );
  if (!kind) {
    return (
      <div style={frame} data-testid="document-viewer" role="alert">
        {`지원하지 않는 형식입니다: ${fileName}`}
      </div>
    );
  }
  if (view.state === 'loading') {
    return (
      <div style={frame} data-testid="document-viewer">
        <style>{'@keyframes tovanta-document-spin { to { transform: rotate(360deg); } }'}</style>
        <div
          data-testid="document-spinner"
          aria-busy="true"
          style={{
            width: 36,
            height: 36,
            borderRadius: '50%',
            border: `4px solid ${theme.colors.border}`,
            borderTopColor: theme.colors.primary,
            animation: 'tovanta-document-spin 1s linear infinite',
          }}
        />
      </div>
    );
  }
  if (view.state === 'failed') {
    return (
      <div style={frame} data-testid="document-viewer" role="alert">
        {view.message}
      </div>
    );
  }
  return (
    <div style={{ ...frame, background: kind === 'video' ? '#000' : undefined }} data-testid="document-viewer">
      {kind === 'pdf' ? (
        <iframe title={fileName} src={view.src} style={{ width: '100%', height: '100%', border: 'none' }} />
      ) : (
        <video src={view.src} controls style={{ maxWidth: '100%', maxHeight: '100%', background: '#000' }} />
      )}
    </div>
  );
}
