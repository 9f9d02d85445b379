// The host's selection of students for actions on several at once; only eligible students can be selected, and
// students who leave drop out of it.
import { useCallback, useMemo, useState } from 'react';
import { eligibleIds, type Profile } from './pickerModel';

export function useStudentSelection(clients: Record<string, Profile> | undefined) {
  const key = eligibleIds(clients).join('\n');
  const eligible = useMemo(() => (key ? key.split('\n') : []), [key]);
  const [chosen, setChosen] = useState<ReadonlySet<string>>(new Set());
  const selectedStudents = useMemo(() => eligible.filter((id) => chosen.has(id)), [eligible, chosen]);
  const setSelected = useCallback(
    (ids: readonly string[]) => setChosen(new Set(ids.filter((id) => eligible.includes(id)))),
    [eligible],
  );
  const toggleStudent = useCallback(
    (id: string) =>
      setChosen((current) => {
        const next = new Set(current);
        if (!next.delete(id) && eligible.includes(id)) next.add(id);
        return next;
      }),
    [eligible],
  );
  return {
    selectedStudents,
    isAllSelected: eligible.length > 0 && selectedStudents.length === eligible.length,
    selectAll: () => setChosen(new Set(eligible)),
    deselectAll: () => setChosen(new Set()),
    toggleStudent,
    isStudentSelected: (id: string) => selectedStudents.includes(id),
    selectedCount: selectedStudents.length,
    hasSelection: selectedStudents.length > 0,
    setSelected,
  };
}
