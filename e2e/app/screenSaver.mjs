// A screen saver on the session bus, for locking one instance's screen as the desktop would. It owns
// org.freedesktop.ScreenSaver, which the application follows from its start when the name exists then, so it must
// be started before the instance. `lock` sends ActiveChanged to the bus connections of the instance's process:
// the other instances on the same bus stay unlocked.
import assert from 'node:assert/strict';
import dbus from 'dbus-next';

const NAME = 'org.freedesktop.ScreenSaver';
const PATH = '/org/freedesktop/ScreenSaver';

export async function startScreenSaver() {
  const bus = dbus.sessionBus();
  const owned = await bus.requestName(NAME, dbus.NameFlag.DO_NOT_QUEUE);
  assert.equal(owned, dbus.RequestNameReply.PRIMARY_OWNER, `${NAME} is taken on this session bus`);
  const daemon = (member, signature, body) =>
    bus.call(
      new dbus.Message({
        destination: 'org.freedesktop.DBus',
        path: '/org/freedesktop/DBus',
        interface: 'org.freedesktop.DBus',
        member,
        signature,
        body,
      }),
    );

  // Every bus connection of the process: the web engine opens its own too (for its power-save requests while media
  // plays), and which of them is the application's cannot be told from outside.
  async function connectionsOf(pid) {
    const [names] = (await daemon('ListNames')).body;
    const owned = [];
    for (const name of names.filter((n) => n.startsWith(':'))) {
      try {
        const [owner] = (await daemon('GetConnectionUnixProcessID', 's', [name])).body;
        if (owner === pid) owned.push(name);
      } catch {
        // a connection that went away meanwhile
      }
    }
    return owned;
  }

  return {
    /** Locks (or with false unlocks) the screen of the process `pid`; resolves with its bus connections. */
    async lock(pid, active = true) {
      const destinations = await connectionsOf(pid);
      assert.ok(destinations.length > 0, `process ${pid} has no connection on the session bus`);
      for (const destination of destinations) {
        bus.send(
          new dbus.Message({
            type: dbus.MessageType.SIGNAL,
            destination,
            path: PATH,
            interface: NAME,
            member: 'ActiveChanged',
            signature: 'b',
            body: [active],
          }),
        );
      }
      return destinations;
    },
    close() {
      bus.disconnect();
    },
  };
}
