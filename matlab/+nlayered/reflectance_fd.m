function [R, refused] = reflectance_fd(varargin)
%REFLECTANCE_FD  The frequency-domain reflectance R(rho, f) [1/mm^2], complex.
%   R = nlayered.reflectance_fd(layers, rho, f_MHz)
%
%   The Fourier transform of the time-resolved reflectance,
%   R(f) = integral of R(t) exp(-2 pi i f t) dt, at modulation frequencies
%   f_MHz [MHz]: abs(R) is the amplitude and -angle(R) the phase lag
%   (positive, radians); f = 0 is the steady state. rho [mm] and f_MHz expand
%   against each other as MATLAB's arithmetic does (a column of distances and
%   a row of frequencies give numel(rho)-by-numel(f) values); R has their
%   common size, complex double. Each value lies within 1e-9 of abs(R) (1e-6
%   below 1e-12 1/mm^2) or is refused, naming the distance.
%
%   layers: an N-by-4 matrix [musp mua n thickness], top first, in 1/mm and
%   mm. Options, errors and their identifiers as nlayered.reflectance; a
%   negative or non-finite distance or frequency is nlayered:badInput.
%
%   See also nlayered.jacobian_fd, nlayered.reflectance.
if nargout < 2
  R = nlayered_mex('reflectance_fd', varargin{:});
else
  [R, refused] = nlayered_mex('reflectance_fd', varargin{:});
end
end
