// The student's submission window: the teacher and the collection's note, the count used, the chosen file, and a
// progress bar while the file travels.
import { useRef, useState } from 'react';
import type { PickedFile } from '../../../../hooks/useFileTransfer';
import { progressPercent } from '../shareStatus';
import { typesLabel } from './collectTypes';
import type { StudentCollection, StudentCollectionState } from './studentCollection';

const sizeText = (bytes: number) =>
  bytes >= 1_048_576 ? `${(bytes / 1_048_576).toFixed(1)} MB` : `${Math.max(1, Math.round(bytes / 1024))} KB`;

export interface SubmissionWindowProps {
  state: StudentCollectionState;
  collection: Pick<StudentCollection, 'pickFile' | 'submitFile' | 'closeModal'>;
  teacherName: string;
}

export function SubmissionWindow({ state, collection, teacherName }: SubmissionWindowProps) {
  const [file, setFile] = useState<PickedFile | null>(null);
  const [done, setDone] = useState(false);
  const top = useRef(0);
  const active = state.activeCollection;
  if (!active || !state.modalVisible) return null;
  const mapped = Math.round(progressPercent(state.transferProgress));
  const stage = state.transferProgress?.stage;
  // The stages' ranges overlap: the bar keeps the highest value of the upload it shows.
  const percent = !stage || stage === 'preparing' ? mapped : Math.max(top.current, mapped);
  top.current = percent;
  const pick = async () => {
    const picked = await collection.pickFile();
    if (picked) {
      setFile(picked);
      setDone(false);
    }
  };
  const submit = async () => {
    if (!file) return pick();
    if (await collection.submitFile(file.path, file.name, file.size)) {
      setFile(null);
      setDone(true);
    }
  };
  return (
    <div
      data-testid="collect-submit-backdrop"
      style={{ position: 'fixed', inset: 0, zIndex: 60, background: 'rgba(0,0,0,0.4)', display: 'flex' }}
    >
      <div
        role="dialog"
        data-testid="collect-submit"
        data-collection-id={active.collectionId}
        style={{ margin: 'auto', width: 420, background: '#fff', color: '#111', borderRadius: 12, padding: 20 }}
      >
        <h3 data-testid="collect-submit-title">{`${teacherName} 선생님께 제출`}</h3>
        {active.title && <p style={{ fontWeight: 600 }}>{active.title}</p>}
        <p data-testid="collect-submit-description">{active.description || '제출할 파일을 선택해 주세요.'}</p>
        <p data-testid="collect-submit-count">{`제출 횟수 ${active.submittedCount}/${active.maxFiles}`}</p>
        <button
          type="button"
          data-testid="collect-submit-pick"
          disabled={state.isSubmitting}
          onClick={() => void pick()}
          style={{ width: '100%', padding: 12 }}
        >
          {file
            ? `${file.name} (${sizeText(file.size)})`
            : done
              ? '제출 완료'
              : `파일 선택 (${typesLabel(active.allowedTypes)})`}
        </button>
        {state.isSubmitting && (
          <div data-testid="collect-submit-progress" data-percent={percent} style={{ marginTop: 12 }}>
            <div style={{ height: 8, background: '#ddd', borderRadius: 4 }}>
              <div style={{ width: `${percent}%`, height: '100%', background: '#4ECDC4', borderRadius: 4 }} />
            </div>
            <span>{percent}%</span>
          </div>
        )}
        <div style={{ display: 'flex', gap: 8, justifyContent: 'flex-end', marginTop: 16 }}>
          <button type="button" data-testid="collect-submit-cancel" onClick={() => collection.closeModal()}>
            취소
          </button>
          <button
            type="button"
            data-testid="collect-submit-send"
            disabled={state.isSubmitting || !file}
            onClick={() => void submit()}
          >
            파일 제출
          </button>
        </div>
      </div>
    </div>
  );
}
