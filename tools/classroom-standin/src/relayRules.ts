// Which message numbers a room member may have relayed, by whom and to whom. Anything not listed here and not
// handled by the service itself is refused: a member never speaks with the service's voice (room state, room
// closed, share notifications, verbose orders and host presence are the service's own pushes).
import type { Json } from './values.js';

// member: any member, to the members it names (or to everyone else); host: the room's host only;
// toHost: any member, delivered to the host alone; addressed: a non-host must name one member with `toId`;
// drawing: the host, or a member drawing with the partner of a granted session (the drawing desk checks it).
export type RelayRole = 'member' | 'host' | 'toHost' | 'addressed' | 'drawing';

export const SERVICE_PUSHES = new Set([40, 41, 43, 47, 48]);

const RULES = new Map<number, RelayRole>([
  [22, 'member'], // classroom poll (answered by the poll desk)
  [23, 'member'], // classroom quiz
  [24, 'host'], // teacher hand-off
  [30, 'host'], // screen-share start request
  [31, 'member'], // screen-share transmit result (answered by the desk)
  [32, 'member'], // screen-share stop request (the desk checks whose share)
  [33, 'host'], // screen-share restart request
  [34, 'host'], // wake a student's screen
  [35, 'toHost'],
  [42, 'host'], // class end notification
  [44, 'host'], // share a link
  [45, 'member'], // link history (answered by the desk)
  [46, 'toHost'],
  [50, 'host'], // launch an application
  [51, 'toHost'],
  [52, 'toHost'], // student status report (the hand desk stamps the sender)
  [53, 'host'], // student status request
  [54, 'member'], // hand raise and lower (the hand desk)
  [55, 'member'], // hand lower
  [60, 'member'], // file transfer family
  [61, 'member'],
  [62, 'member'],
  [63, 'member'],
  [64, 'member'],
  [65, 'member'],
  [66, 'member'],
  [67, 'member'],
  [68, 'host'], // lesson collection
  [69, 'toHost'],
  [70, 'addressed'], // signalling family
  [71, 'addressed'],
  [72, 'addressed'],
  [73, 'addressed'],
  [74, 'addressed'],
  [75, 'member'], // recovery directive (answered by the service)
  [76, 'addressed'],
  [77, 'addressed'],
  [78, 'addressed'],
  [79, 'member'], // room runtime state (answered by the service)
  [80, 'host'], // touch control (the desk)
  [81, 'toHost'],
  [84, 'drawing'], // drawing and link sessions share 84-88; a link session is the host's
  [85, 'drawing'],
  [86, 'drawing'],
  [87, 'drawing'],
  [88, 'drawing'],
  [89, 'member'], // link-session query (answered by the desk)
  [90, 'host'], // file collection open and close
  [91, 'host'],
  [92, 'member'],
  [93, 'member'],
  [97, 'member'], // student presentation (the desk lets only the host change it; anyone may ask)
]);

export const relayRoleOf = (msgType: number): RelayRole | null => RULES.get(msgType) ?? null;

// The largest body (as JSON text) a relayed message of each family may carry: lesson collections carry their items,
// drawings their pictures and signalling its session descriptions; everything else is a small record.
const RELAYED_BODY_LIMITS: [first: number, last: number, bytes: number][] = [
  [68, 68, 8 * 1024 * 1024],
  [70, 79, 1024 * 1024],
  [84, 88, 4 * 1024 * 1024],
];
const RELAYED_BODY_DEFAULT_LIMIT = 256 * 1024;

export function relayedBodyLimit(msgType: number): number {
  const family = RELAYED_BODY_LIMITS.find(([first, last]) => msgType >= first && msgType <= last);
  return family ? family[2] : RELAYED_BODY_DEFAULT_LIMIT;
}

// Body fields that say who sent a message. `always` names the sender whoever sends; `self` fields are the sender's
// own id when a student sends (a host may name a student there, as in lowering a student's hand).
const ALWAYS = ['fromId', 'senderId', 'senderClientId', 'requestedBy'];
const SELF = ['clientId', 'studentId', 'sharerId', 'reporterId'];
export const SENDER_FIELDS = new Map<number, { always: string[]; self: string[] }>([
  // A stop names the share it ends; the desk lets a member end only its own, the host any.
  [32, { always: ALWAYS, self: [] }],
]);

export function senderFieldsOf(msgType: number): { always: string[]; self: string[] } {
  return SENDER_FIELDS.get(msgType) ?? { always: ALWAYS, self: SELF };
}

// Overwrites every identity field of a relayed body with the real sender; `fromId` is always present after.
export function stampSender(msgType: number, body: Json, sender: string, senderIsHost: boolean): Json {
  const stamped: Json = { ...body, fromId: sender };
  const { always, self } = senderFieldsOf(msgType);
  for (const field of always) if (field in stamped) stamped[field] = sender;
  if (!senderIsHost) for (const field of self) if (field in stamped) stamped[field] = sender;
  return stamped;
}

// Depth of a parsed JSON value without recursion, so that a hostile nesting cannot exhaust the stack.
export function depthWithin(value: unknown, limit: number): boolean {
  const stack: [unknown, number][] = [[value, 0]];
  while (stack.length > 0) {
    const [item, depth] = stack.pop()!;
    if (typeof item !== 'object' || item === null) continue;
    if (depth >= limit) return false;
    for (const child of Object.values(item)) stack.push([child, depth + 1]);
  }
  return true;
}
