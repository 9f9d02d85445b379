// The host's room settings and class binding as the stand-in keeps them.
import { expect, it } from 'vitest';
import { bindClass, initialSettings, unbindClass, updateSettings } from '../src/roomSettings.js';

it('keeps the booleans not named in an update and echoes both', () => {
  const settings = initialSettings({ sameNetworkOnly: true });
  expect(settings).toMatchObject({ sameNetworkOnly: true, browserAccessAllowed: true });
  expect(updateSettings(settings, { browserAccessAllowed: false, sameNetworkOnly: 'yes' })).toEqual({
    sameNetworkOnly: true,
    browserAccessAllowed: false,
  });
});

it('binds the given classes and student records; unbinding the last class takes the whole binding', () => {
  const settings = initialSettings({});
  const bound = bindClass(settings, {
    schoolCode: ' S1 ',
    targetClasses: ['3-1', '3-2', 7, ''],
    targetStudents: [{ userName: '이학생', grade: '3', class: '4', sessionKey: 'k1' }, 'student-x'],
  });
  expect(bound).toMatchObject({
    schoolCode: 'S1',
    targetClasses: ['3-1', '3-2'],
    targetStudents: [{ userName: '이학생', grade: '3', class: '4', sessionKey: 'k1' }],
    delivery: { sent: 3, failed: 0 },
  });
  expect(unbindClass(settings, { grade: '3', class: '1' })).toMatchObject({ schoolCode: 'S1', targetClasses: ['3-2'] });
  expect(unbindClass(settings, { grade: '3', class: '2' })).toEqual({
    schoolCode: null,
    targetClasses: [],
    targetStudents: [],
    targetGroupNames: [],
  });
  bindClass(settings, { schoolCode: 'S1', targetClasses: ['3-1'] });
  expect(unbindClass(settings, {})).toMatchObject({ schoolCode: null, targetClasses: [] }); // no class named: all
});
