// Small drawings of the sidebar's bottom bar.
const frame = (d: string, color?: string, size = 16) => (
  <svg
    viewBox="0 0 20 20"
    width={size}
    height={size}
    fill="none"
    stroke={color ?? "currentColor"}
    stroke-width="1.5"
    stroke-linecap="round"
    stroke-linejoin="round"
    aria-hidden="true"
  >
    <path d={d} />
  </svg>
);

export const StarIcon = () => frame("M10 3l2.1 4.3 4.7.7-3.4 3.3.8 4.7L10 13.8 5.8 16l.8-4.7L3.2 8l4.7-.7z");
export const CommentIcon = () => frame("M4 4.5h12v9H9l-3.5 2.5V13.5H4z", "#22c55e");
export const PersonIcon = () =>
  frame("M10 10a3 3 0 1 0 0-6 3 3 0 0 0 0 6zM4 17c.8-3 3.2-4.5 6-4.5s5.2 1.5 6 4.5", undefined, 20);
export const RobotIcon = () => frame("M5 7.5h10v8H5zM10 7.5V4.5M7.5 11.5h1M11.5 11.5h1M3 11v2M17 11v2", undefined, 20);
