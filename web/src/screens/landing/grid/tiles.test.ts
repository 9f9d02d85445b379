import { describe, expect, it } from 'vitest';
import { fallbackStreamRecord, studentTiles, type GridTileInputs, type TileEntry } from './tiles';

const profile = (number: number, userName = `학생${number}`) => ({ type: 'student', studentNumber: number, userName });
const entry = (
  clientId: string,
  number: number,
  thumbnail: string | null = 'data:image/jpeg;base64,AA',
): TileEntry => ({
  clientId,
  clientName: `학생${number}`,
  clientProfile: profile(number),
  thumbnail,
  lastUpdate: 5,
});

const inputs = (patch: Partial<GridTileInputs>): GridTileInputs => ({
  currentClientId: 'teacher-1',
  streams: [],
  connectedClients: {},
  disconnected: new Map(),
  cache: new Map(),
  projectedVisible: [],
  surveillanceReturnActive: false,
  testTiles: 0,
  now: 100,
  ...patch,
});

const ids = (patch: Partial<GridTileInputs>) => studentTiles(inputs(patch)).map((t) => `${t.kind}:${t.entry.clientId}`);

describe('grid tiles', () => {
  it('streams without the own one, disconnected students and test tiles, in roster order', () => {
    expect(
      ids({
        streams: [
          { clientId: 'teacher-1', clientProfile: { type: 'teacher' } },
          { clientId: 'c', clientProfile: profile(3) },
          { clientId: 'a', clientProfile: profile(10) },
        ],
        connectedClients: { a: profile(1) },
        disconnected: new Map([
          ['b', entry('b', 2)],
          ['c', entry('c', 3)],
        ]),
        testTiles: 2,
      }),
    ).toEqual(['stream:a', 'disconnected:b', 'stream:c', 'test:debug-session-0', 'test:debug-session-1']);
  });

  it('holds cached students of the projected set through a return, once each', () => {
    const cache = new Map([
      ['held', entry('held', 2)],
      ['blank', entry('blank', 3, null)],
    ]);
    const patch = {
      streams: [{ clientId: 's', clientProfile: profile(1) }],
      cache,
      projectedVisible: ['held', 'held', 'blank', 's', 'teacher-1'],
    };
    expect(ids({ ...patch, surveillanceReturnActive: true })).toEqual(['stream:s', 'return-hold:held']);
    expect(ids(patch)).toEqual(['stream:s']);
  });

  it('takes the name, number and picture from the connected profile and the cache', () => {
    const [tile] = studentTiles(
      inputs({
        streams: [{ clientId: 's', clientProfile: profile(9) }],
        connectedClients: { s: { type: 'student', studentNumber: '04', userName: 'student-s' } },
        cache: new Map([['s', entry('s', 4)]]),
      }),
    );
    expect(tile.entry).toMatchObject({ clientName: '학생4', studentNumber: 4, thumbnail: 'data:image/jpeg;base64,AA' });
  });

  it('a tile without a stream opens with the fallback record', () => {
    const record = fallbackStreamRecord(
      { clientId: 'x', clientName: '', clientProfile: {}, studentNumber: 7, thumbnail: null, lastUpdate: 0 },
      Date.UTC(2026, 0, 1),
    );
    expect(record).toEqual({
      clientId: 'x',
      multicastIp: '',
      multicastPort: 0,
      srtpKey: '',
      startedAt: '2026-01-01T00:00:00.000Z',
      clientProfile: { type: 'student', schoolName: '', userName: 'x', avatarSource: '', studentNumber: '7' },
      networkMode: 'webrtc_p2p',
      authoritativeSource: 'dc-thumbnail',
    });
  });
});
