// The folder filter ("all", "no folder", each folder) with a new folder, and rename and delete for the chosen one.
import { useState } from 'react';
import { ALL_FOLDERS, NO_FOLDER, type CollectionManagerState, type FolderFilter } from './useCollectionManager';

export interface FolderBarProps {
  manager: CollectionManagerState;
  filter: FolderFilter;
  setFilter(filter: FolderFilter): void;
  t: (key: string, values?: Record<string, unknown>) => string;
}

export function FolderBar({ manager, filter, setFilter, t }: FolderBarProps) {
  const [name, setName] = useState('');
  const chosen = manager.folders.find((folder) => folder.id === filter) ?? null;
  const chips: [FolderFilter, string][] = [
    [ALL_FOLDERS, t('collectionManager.folder.all')],
    [NO_FOLDER, t('collectionManager.folder.unassigned')],
    ...manager.folders.map((folder): [FolderFilter, string] => [folder.id, folder.name]),
  ];
  const addFolder = async () => {
    if (name.trim() === '') return;
    setName('');
    const folder = await manager.createFolder(name);
    if (folder) setFilter(folder.id);
  };
  const rename = async () => {
    if (!chosen || name.trim() === '') return;
    setName('');
    await manager.renameFolder(chosen.id, name);
  };
  const remove = async () => {
    if (chosen && (await manager.confirmDeleteFolder(chosen))) setFilter(ALL_FOLDERS);
  };
  return (
    <div data-testid="collection-folders" style={{ display: 'flex', gap: 6, flexWrap: 'wrap', alignItems: 'center' }}>
      <span>{t('collectionManager.folder.label')}</span>
      {chips.map(([id, label]) => (
        <button
          key={id}
          type="button"
          data-testid="collection-folder"
          data-folder={id}
          aria-pressed={filter === id}
          onClick={() => setFilter(id)}
          style={{ fontWeight: filter === id ? 700 : 400 }}
        >
          {label}
        </button>
      ))}
      <input
        data-testid="collection-folder-name"
        placeholder={t('collectionManager.folder.newNamePlaceholder')}
        value={name}
        onChange={(event) => setName(event.target.value)}
      />
      <button type="button" data-testid="collection-folder-add" onClick={() => void addFolder()}>
        {t('collectionManager.folder.add')}
      </button>
      {chosen && (
        <>
          <button type="button" data-testid="collection-folder-rename" onClick={() => void rename()}>
            {t('common.rename')}
          </button>
          <button type="button" data-testid="collection-folder-delete" onClick={() => void remove()}>
            {t('collectionManager.folder.delete')}
          </button>
        </>
      )}
    </div>
  );
}
