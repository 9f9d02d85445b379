// The student's school search: the open API (and, for queries starting with "!", the test schools), then the
// chosen school's classes.
import { useRef, useState } from 'react';
import { useLocale } from '../../providers/LocaleProvider';
import { useHalvTheme } from '../../providers/ThemeProvider';
import { Icon } from '../../ui/Icon';
import { useAuthScreen, type SceneProps } from './authScreenDeps';
import { errorMessageOf, fieldStyle, PrimaryButton, SceneCard, useFocusWhenVisible } from './sceneParts';
import { loadSchoolClasses, searchSchools, type SelectedSchool } from './schools';

const SEARCH_WAIT_MS = 1_000;
const key = (name: string) => `screen.auth.student.search.${name}`;

interface Props extends SceneProps {
  onSchoolChosen(school: SelectedSchool): void;
  onBack(): void;
}

export function SchoolSearchScene({ visible, paginate, onSchoolChosen, onBack }: Props) {
  const { t } = useLocale();
  const theme = useHalvTheme();
  const { deps } = useAuthScreen();
  const [query, setQuery] = useState('');
  const [edited, setEdited] = useState(false);
  const [loading, setLoading] = useState(false);
  const [results, setResults] = useState<SelectedSchool[] | null>(null);
  const inputRef = useRef<HTMLInputElement>(null);
  useFocusWhenVisible(visible, inputRef);

  const canSearch = edited && query.trim() !== '' && !loading;

  const search = () => {
    if (!canSearch) return;
    setLoading(true);
    deps.timers.setTimeout(async () => {
      try {
        setResults(await searchSchools(deps.http, query, deps.now()));
      } catch (error) {
        console.error('[SearchSchool] Search failed:', errorMessageOf(error));
        deps.toast('error', t('errors.schoolSearch.failed'));
      } finally {
        setLoading(false);
      }
    }, SEARCH_WAIT_MS);
  };

  const choose = async (hit: SelectedSchool) => {
    if (hit.source === 'test_school') {
      if (Object.keys(hit.classInfo ?? {}).length === 0) {
        deps.toast('error', t('errors.classInfo.failed'));
        return;
      }
      onSchoolChosen({ ...hit, AY: hit.AY || deps.now().getFullYear() });
      paginate(1, 0);
      return;
    }
    setLoading(true);
    try {
      const { year, classInfo } = await loadSchoolClasses(
        deps.http,
        hit.ATPT_OFCDC_SC_CODE,
        hit.SD_SCHUL_CODE,
        deps.now(),
      );
      onSchoolChosen({ ...hit, AY: year, classInfo });
      paginate(1, 0);
    } catch (error) {
      console.error('[SearchSchool] Class info failed:', errorMessageOf(error));
      deps.toast('error', t('errors.classInfo.failed'));
    } finally {
      setLoading(false);
    }
  };

  return (
    <SceneCard testId="auth-school-search" title={t(key('title'))} onBack={onBack}>
      <div style={{ color: theme.colors.textSecondary }}>{t(key('subtitle'))}</div>
      <div style={{ display: 'flex', gap: 8 }}>
        <input
          ref={inputRef}
          data-testid="school-query"
          aria-label={t(key('input.placeholder'))}
          placeholder={t(key('input.placeholder'))}
          value={query}
          onChange={(event) => {
            setQuery(event.target.value);
            setEdited(true);
            if (event.target.value === '') setResults(null);
          }}
          onKeyDown={(event) => event.key === 'Enter' && search()}
          style={{ ...fieldStyle, flex: 1 }}
        />
        <PrimaryButton
          testId="school-search"
          label={t('bindClass.search')}
          icon={<Icon size={24} name="search-w" shown={20} />}
          disabled={!canSearch}
          onClick={search}
        />
      </div>
      {loading && <div data-testid="school-loading">{t(key('loading'))}</div>}
      {!loading && results === null && (
        <div style={{ color: theme.colors.textSecondary }}>{t(key('empty.initial'))}</div>
      )}
      {!loading && results?.length === 0 && (
        <div data-testid="school-no-results" style={{ color: theme.colors.textSecondary }}>
          {t(key('empty.noResults'))}
        </div>
      )}
      {!loading && results && results.length > 0 && (
        <ul
          data-testid="school-results"
          style={{ listStyle: 'none', margin: 0, padding: 0, display: 'flex', flexDirection: 'column', gap: 8 }}
        >
          {results.map((hit, index) => (
            <li key={`${hit.source}-${hit.ATPT_OFCDC_SC_CODE}-${hit.SD_SCHUL_CODE}-${hit.schoolId ?? index}`}>
              <button
                type="button"
                data-testid="school-hit"
                onClick={() => void choose(hit)}
                style={{
                  width: '100%',
                  textAlign: 'left',
                  padding: 12,
                  borderRadius: 10,
                  border: `1px solid ${theme.colors.border}`,
                  background: 'transparent',
                  color: 'inherit',
                  cursor: 'pointer',
                }}
              >
                <div style={{ fontWeight: 600 }}>{hit.name}</div>
                <div style={{ fontSize: 13, color: theme.colors.textSecondary }}>{hit.address}</div>
              </button>
            </li>
          ))}
        </ul>
      )}
    </SceneCard>
  );
}
