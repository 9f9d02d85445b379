// Every test file sees both languages' texts, as the page does once it has loaded them.
import { loadDictionary } from '../i18n/translate';

await Promise.all([loadDictionary('ko'), loadDictionary('en')]);
