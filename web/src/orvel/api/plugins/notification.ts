// Desktop notifications. Permission is "granted" while a notification server is on the session bus, else
// "denied"; only a title and a body are shown.

import { invoke } from '../core';

export type Permission = 'granted' | 'denied' | 'default';

export interface Options {
  title: string;
  body?: string;
}

export const isPermissionGranted = () => invoke<boolean>('plugin:notification|is_permission_granted', {});
export const requestPermission = () => invoke<Permission>('plugin:notification|request_permission', {});

export function sendNotification(options: Options | string): Promise<void> {
  const o = typeof options === 'string' ? { title: options } : options;
  return invoke('plugin:notification|notify', { options: { title: o.title, body: o.body } });
}
