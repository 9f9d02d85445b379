// Dragging a student chip onto a group: a press becomes a drag once the pointer has moved 8 px (a shorter press is a
// tap), the chip's ghost follows the pointer, and the release drops onto the group under it (`data-drop-group`).
import { useEffect, useRef, useState, type PointerEvent as ReactPointerEvent } from 'react';

export const DRAG_START_PX = 8;

interface Press {
  studentId: string;
  x: number;
  y: number;
  dragging: boolean;
}

export interface DragGhost {
  studentId: string;
  x: number;
  y: number;
}

export function useStudentDrag(handlers: {
  tap(studentId: string): void;
  drop(studentId: string, groupId: string): void;
}) {
  const press = useRef<Press | null>(null);
  const latest = useRef(handlers);
  const [ghost, setGhost] = useState<DragGhost | null>(null);
  useEffect(() => {
    latest.current = handlers;
  });

  useEffect(() => {
    const move = (event: PointerEvent) => {
      const current = press.current;
      if (!current) return;
      if (!current.dragging && Math.hypot(event.clientX - current.x, event.clientY - current.y) < DRAG_START_PX) return;
      current.dragging = true;
      setGhost({ studentId: current.studentId, x: event.clientX, y: event.clientY });
    };
    const up = (event: PointerEvent) => {
      const current = press.current;
      press.current = null;
      if (!current) return;
      setGhost(null);
      if (!current.dragging) return latest.current.tap(current.studentId);
      const target = document.elementFromPoint(event.clientX, event.clientY)?.closest('[data-drop-group]');
      const groupId = target?.getAttribute('data-drop-group');
      if (groupId) latest.current.drop(current.studentId, groupId);
    };
    const cancel = () => {
      press.current = null;
      setGhost(null);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
    window.addEventListener('pointercancel', cancel);
    return () => {
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
      window.removeEventListener('pointercancel', cancel);
    };
  }, []);

  const start = (studentId: string) => (event: ReactPointerEvent) => {
    if (event.button !== 0) return;
    event.preventDefault();
    press.current = { studentId, x: event.clientX, y: event.clientY, dragging: false };
  };
  return { start, ghost };
}
