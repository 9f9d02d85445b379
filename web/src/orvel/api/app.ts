// Facts about the application.

import { invoke } from './core';

export const getVersion = () => invoke<string>('plugin:app|version');
export const getName = () => invoke<string>('plugin:app|name');
export const getOrvelVersion = () => invoke<string>('plugin:app|orvel_version');
export const getIdentifier = () => invoke<string>('plugin:app|identifier');
export const getBundleType = () => invoke<string | null>('plugin:app|bundle_type');
