// The grid's group filter: what the header's group menu chose ("all", or a team or tag with its members). The
// in-class screen writes it on every render from its menu and the room's groups; the grid reads it.
export interface GroupFilter {
  filter: string;
  members: string[];
}

export const ALL_STUDENTS: GroupFilter = { filter: 'all', members: [] };

function createGroupFilter() {
  let current: GroupFilter = ALL_STUDENTS;
  return {
    read: (): GroupFilter => current,
    write(next: GroupFilter): void {
      current = next;
    },
  };
}

/** The in-class screen's seam entries over one filter. */
export function groupFilterSeams() {
  const store = createGroupFilter();
  return { groupFilter: store.read, setGroupFilter: store.write };
}
