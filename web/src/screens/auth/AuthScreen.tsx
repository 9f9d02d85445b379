// The sign-in screen: window-sized scenes on a four-by-three grid, panned into view one cell at a time. It starts
// at the landing on every entry; the selected school, the resolved special room and demo access live here so the
// scenes share them.
import { useEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { getAuthController } from '../../services/auth/provider/pageAuth';
import {
  AuthScreenContext,
  pageAuthScreenDeps,
  type AuthCalls,
  type AuthScreenDeps,
  type SceneProps,
} from './authScreenDeps';
import { LandingScene } from './LandingScene';
import { SchoolSearchScene } from './SchoolSearchScene';
import {
  GRID_COLUMNS,
  GRID_ROWS,
  nextCell,
  PAGINATE_MS,
  SCENE_CELLS,
  START_CELL,
  type Cell,
  type SceneName,
} from './sceneGrid';
import { emptySchool, type SelectedSchool } from './schools';
import { SpecialRoomNameScene, SpecialRoomPinScene, type ResolvedRoom } from './SpecialRoomScenes';
import { StudentFormScene } from './StudentFormScene';
import { TeacherLoginScene } from './TeacherLoginScene';
import { WhiteboardScene } from './WhiteboardScene';

export interface AuthScreenProps {
  deps?: AuthScreenDeps;
  auth?: AuthCalls;
}

// The page's sign-in controller, the one the auth provider shares; reached on first use.
const pageAuthCalls: AuthCalls = {
  SignIn: (email, password, saveLogin) => getAuthController().signIn(email, password, saveLogin),
  setSaveLogin: (on) => getAuthController().update({ isSaveLogin: on }),
  setMode: (mode) => getAuthController().setMode(mode),
  setProfile: (profile, options) => getAuthController().setProfile(profile, options),
  setSpecialRoomProfile: (profile) => getAuthController().setSpecialRoomProfile(profile),
  setWhiteboardProfile: (profile) => getAuthController().setWhiteboardProfile(profile),
};

export function AuthScreen({ auth = pageAuthCalls, ...props }: AuthScreenProps) {
  return <AuthGrid {...props} auth={auth} />;
}

interface Motion {
  from: Cell | null; // the cell being left while an animation runs
  animate: boolean;
}

function AuthGrid({ deps: givenDeps, auth }: AuthScreenProps & { auth: AuthCalls }) {
  const [deps] = useState(() => givenDeps ?? pageAuthScreenDeps());
  const [cell, setCell] = useState<Cell>(START_CELL);
  const [motion, setMotion] = useState<Motion>({ from: null, animate: false });
  const [school, setSchool] = useState<SelectedSchool>(emptySchool);
  const [resolvedRoom, setResolvedRoom] = useState<ResolvedRoom | null>(null);
  // The demo-access answer while demo access lasts: from its PIN until the school search is left.
  const [demoAccess, setDemoAccess] = useState<Record<string, unknown> | null>(null);
  const running = useRef<unknown>(null);

  const stopAnimation = () => {
    if (running.current !== null) deps.timers.clearTimeout(running.current);
    running.current = null;
    setMotion({ from: null, animate: false });
  };

  const paginate = (dx: number, dy: number) => {
    if (running.current !== null) return;
    (document.activeElement as HTMLElement | null)?.blur?.();
    setMotion({ from: cell, animate: true });
    setCell(nextCell(cell, dx, dy));
    running.current = deps.timers.setTimeout(() => {
      running.current = null;
      setMotion({ from: null, animate: false });
    }, PAGINATE_MS);
  };

  // Back in the foreground or at a new window size, the grid sits exactly on the current cell.
  useEffect(() => {
    const onVisibility = () => document.visibilityState === 'visible' && stopAnimation();
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('resize', stopAnimation);
    return () => {
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('resize', stopAnimation);
      if (running.current !== null) deps.timers.clearTimeout(running.current);
    };
    // `stopAnimation` is remade on every render and only stops the running animation; the listeners follow `deps`.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [deps]);

  const context = useMemo(() => ({ deps, auth }), [deps, auth]);
  const sceneProps = (name: SceneName): SceneProps => ({
    visible: cell.column === SCENE_CELLS[name].column && cell.row === SCENE_CELLS[name].row,
    paginate,
  });
  const scenes: Record<SceneName, () => ReactNode> = {
    landing: () => <LandingScene {...sceneProps('landing')} />,
    teacher: () => <TeacherLoginScene {...sceneProps('teacher')} />,
    whiteboard: () => <WhiteboardScene {...sceneProps('whiteboard')} />,
    specialRoomPin: () => (
      <SpecialRoomPinScene
        {...sceneProps('specialRoomPin')}
        onRoom={setResolvedRoom}
        onDemoAccess={(result) => {
          setSchool(emptySchool);
          setDemoAccess(result);
          paginate(-1, 1);
        }}
      />
    ),
    specialRoomName: () => <SpecialRoomNameScene {...sceneProps('specialRoomName')} resolved={resolvedRoom} />,
    schoolSearch: () => (
      <SchoolSearchScene
        {...sceneProps('schoolSearch')}
        onSchoolChosen={setSchool}
        onBack={() => {
          setDemoAccess(null);
          paginate(0, -1);
        }}
      />
    ),
    studentForm: () => (
      <StudentFormScene
        {...sceneProps('studentForm')}
        key={`${school.ATPT_OFCDC_SC_CODE}-${school.SD_SCHUL_CODE}-${school.schoolId ?? ''}`}
        school={school}
      />
    ),
  };
  // Only the current cell, and the one being left, hold a scene.
  const shown = (name: SceneName) => {
    const at = SCENE_CELLS[name];
    const isAt = (other: Cell | null) => !!other && other.column === at.column && other.row === at.row;
    return isAt(cell) || isAt(motion.from);
  };

  return (
    <AuthScreenContext.Provider value={context}>
      <div
        data-testid="screen-AuthStack"
        data-cell={`${cell.column},${cell.row}`}
        data-demo-access={demoAccess ? 'on' : 'off'}
        style={{ position: 'relative', flex: 1, overflow: 'hidden', minHeight: 0 }}
      >
        <div
          data-testid="auth-grid"
          style={{
            position: 'absolute',
            left: 0,
            top: 0,
            width: `${GRID_COLUMNS * 100}%`,
            height: `${GRID_ROWS * 100}%`,
            transform: `translate(${(-cell.column * 100) / GRID_COLUMNS}%, ${(-cell.row * 100) / GRID_ROWS}%)`,
            transition: motion.animate ? `transform ${PAGINATE_MS}ms ease-in-out` : 'none',
          }}
        >
          {(Object.keys(SCENE_CELLS) as SceneName[]).map((name) => (
            <div
              key={name}
              data-scene={name}
              style={{
                position: 'absolute',
                left: `${(SCENE_CELLS[name].column * 100) / GRID_COLUMNS}%`,
                top: `${(SCENE_CELLS[name].row * 100) / GRID_ROWS}%`,
                width: `${100 / GRID_COLUMNS}%`,
                height: `${100 / GRID_ROWS}%`,
                display: 'flex',
                alignItems: 'center',
                justifyContent: 'center',
              }}
            >
              {shown(name) && scenes[name]()}
            </div>
          ))}
        </div>
      </div>
    </AuthScreenContext.Provider>
  );
}
