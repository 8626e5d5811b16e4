function [R, refused] = reflectance_sfd(varargin)
%REFLECTANCE_SFD  The spatial-frequency-domain reflectance R(fx), dimensionless.
%   R = nlayered.reflectance_sfd(layers, fx)
%
%   The two-dimensional Fourier transform of R(rho) over the surface at the
%   spatial frequencies fx [1/mm]: the ratio of the reflected to the incident
%   amplitude of an illumination pattern cos(2 pi fx x); fx = 0 is the total
%   diffuse reflectance. Computed directly, without a back-transform. R has
%   fx's size, double.
%
%   layers: an N-by-4 matrix [musp mua n thickness], top first, in 1/mm and
%   mm. Option 'errors' and the errors as nlayered.reflectance (a value the
%   arithmetic fails at is refused on its own); a negative or non-finite fx
%   is nlayered:badInput.
%
%   See also nlayered.jacobian_sfd.
if nargout < 2
  R = nlayered_mex('reflectance_sfd', varargin{:});
else
  [R, refused] = nlayered_mex('reflectance_sfd', varargin{:});
end
end
