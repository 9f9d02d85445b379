// The room context outside its provider fails with its own text.
import { renderHook } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { useRoomContext } from './RoomProvider';

describe('useRoomContext', () => {
  it('fails outside a RoomProvider', () => {
    vi.spyOn(console, 'error').mockImplementation(() => undefined);
    expect(() => renderHook(() => useRoomContext())).toThrow('useRoomContext must be used within a RoomProvider');
  });
});
