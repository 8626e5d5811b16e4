function [t, refused] = mean_time(varargin)
%MEAN_TIME  The mean time of flight [ns] of the light detected at rho [mm].
%   t = nlayered.mean_time(layers, rho)
%
%   integral of t R(t) dt / integral of R(t) dt, exact from the derivative of
%   the solution at zero frequency (no time-resolved curve is computed). t
%   has rho's size, double.
%
%   layers: an N-by-4 matrix [musp mua n thickness], top first, in 1/mm and
%   mm. Options ('threads', 'errors') and errors as nlayered.reflectance.
%
%   See also nlayered.partial_pathlengths, nlayered.reflectance_td.
if nargout < 2
  t = nlayered_mex('mean_time', varargin{:});
else
  [t, refused] = nlayered_mex('mean_time', varargin{:});
end
end
