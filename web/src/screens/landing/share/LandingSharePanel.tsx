// The in-class screen's share panel for the host: the selection provider stays mounted for the room (a send keeps
// running and its badges stay while the panel is closed); the panel shows when opened. The file and collect tabs are
// built here, and the link, app and lesson-collection tabs when their parts are given.
import type { ReactNode } from 'react';
import type { Timers } from '../../../services/http/timers';
import type { ShareSidebarProps } from './ShareSidebar';
import { ShareSelectionProvider, type ShareSelectionDeps } from './ShareSelection';
import { SharePanel } from './SharePanel';
import { ShareFileTab } from './ShareFileTab';
import type { ShareTab } from './shareStatus';
import { CollectFileTab } from './collect/CollectFileTab';
import type { TeacherCollection } from './collect/teacherCollection';
import { ShareLinkTab, type ShareLinkTabProps } from './links/ShareLinkTab';
import { ShareAppTab, type ShareAppTabProps } from './apps/ShareAppTab';
import { ShareCollectionTab, type LessonShareDeps } from '../../collections/ShareCollectionTab';

type T = (key: string, values?: Record<string, unknown>) => string;

export interface LandingSharePanelProps {
  open: boolean;
  tab: ShareTab;
  clients: Record<string, unknown> | null | undefined;
  roomCode: string | null;
  roomId: string | number | null;
  groups: ShareSidebarProps['groups'];
  deps: ShareSelectionDeps;
  focusModeOf(studentId: string): boolean;
  readImage(path: string): Promise<Uint8Array>;
  onClose(): void;
  /** The page's file collection and the opening of a collected file by its id. */
  collection?: { teacher: TeacherCollection; openSubmitted(fileId: string): Promise<void> };
  /** The link tab's parts; without them the tab shows its title. */
  link?: Omit<ShareLinkTabProps, 'roomId' | 'notify' | 't' | 'timers'>;
  /** The app tab's parts: the favourite apps, the launcher socket, focus mode and the favourites settings. */
  apps?: Pick<ShareAppTabProps, 'service' | 'launcher' | 'setFocusMode' | 'openSettings'>;
  /** The lesson-collection tab's parts: the teacher's collections and the distribution's socket and sender. */
  lessons?: LessonShareDeps;
  t: T;
}

export function LandingSharePanel(props: LandingSharePanelProps) {
  const { deps, t } = props;
  const timers: Timers = deps.timers;
  const collection = props.collection;
  const link = props.link;
  const renderTab = (tab: ShareTab, notify: Parameters<typeof ShareFileTab>[0]['notify']): ReactNode | null =>
    tab === 'url' && link && props.roomId !== null ? (
      <ShareLinkTab {...link} roomId={props.roomId} notify={notify} timers={timers} t={t} />
    ) : tab === 'collectFile' && collection && props.roomId !== null ? (
      <CollectFileTab
        collection={collection.teacher}
        roomId={props.roomId}
        notify={notify}
        openSubmitted={collection.openSubmitted}
      />
    ) : tab === 'app' && props.apps && props.roomId !== null ? (
      <ShareAppTab {...props.apps} roomId={props.roomId} notify={notify} now={() => timers.now()} t={t} />
    ) : tab === 'collection' && props.lessons && props.roomId !== null ? (
      <ShareCollectionTab roomId={props.roomId} deps={props.lessons} t={t} />
    ) : tab === 'file' && props.roomId !== null ? (
      <ShareFileTab
        roomId={props.roomId}
        focusModeOf={props.focusModeOf}
        readImage={props.readImage}
        notify={notify}
        now={() => timers.now()}
        t={t}
      />
    ) : null;
  return (
    <ShareSelectionProvider
      clients={props.clients}
      roomCode={props.roomCode}
      initialTab={props.tab}
      visible={props.open}
      deps={deps}
    >
      {props.open && (
        <SharePanel groups={props.groups} timers={timers} renderTab={renderTab} onClose={props.onClose} t={t} />
      )}
    </ShareSelectionProvider>
  );
}
