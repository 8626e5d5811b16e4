function [R, refused] = reflectance_td(varargin)
%REFLECTANCE_TD  The time-resolved reflectance R(rho, t) [1/(mm^2 ns)].
%   R = nlayered.reflectance_td(layers, rho, t_ns)
%
%   The response at the distances rho [mm] to a pulse entering at t = 0, at
%   the times t_ns [ns] (t <= 0 gives 0): numel(rho)-by-numel(t), row k for
%   rho(k), column j for t(j), whatever the shapes of rho and t. By numerical
%   inversion of the Laplace transform; each value is within 1e-8 of R(t),
%   or of 1e-8 of the curve's largest value over the times asked for where
%   R(t) is smaller, or refused naming the distance and the time. The time
%   domain is the slowest: a few distances at some dozens of times take
%   seconds. Ctrl-C is heard between distances.
%
%   layers: an N-by-4 matrix [musp mua n thickness], top first, in 1/mm and
%   mm. Options ('threads', 'errors'), errors and their identifiers as
%   nlayered.reflectance; a negative distance or a non-finite time is
%   nlayered:badInput. A warning nlayered:timesBelowPeak says when every
%   time asked for lies where R is below 1e-12 of its peak (most often times
%   in ps taken for ns).
%
%   See also nlayered.jacobian_td, nlayered.mean_time.
if nargout < 2
  R = nlayered_mex('reflectance_td', varargin{:});
else
  [R, refused] = nlayered_mex('reflectance_td', varargin{:});
end
end
